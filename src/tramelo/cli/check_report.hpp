#pragma once
// What the headless checks share: their one-line error descriptions and their report files.
#include <exception>
#include <string>
#include <vector>

namespace tramelo::cli {

// Line breaks become spaces.
std::string one_line(std::string text);

// "{kind}: {message}" on one line, for whatever was thrown.
std::string describe_exception(const std::exception_ptr& failure);

// Writes the report lines joined by "\n" with a final "\n", replacing `file_name` as a whole, so a reader
// never sees half a report. Failures are ignored; the outcome of the run stays as decided.
void write_report_file(const char* file_name, const std::vector<std::string>& lines);

// Collects report lines and prints each one as it is added.
class ReportLines {
public:
    void print(const std::string& line);
    // Appended to the report without being printed (a failure's trace).
    void append_silently(const std::string& entry) { lines_.push_back(entry); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

}  // namespace tramelo::cli
