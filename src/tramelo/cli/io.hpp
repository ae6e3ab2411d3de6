#pragma once
// Where a command reads and writes: the process's standard streams, or strings when a test runs the
// commands in-process.
#include <istream>
#include <ostream>
#include <string_view>

namespace tramelo::cli {

struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // Only a terminal can answer a question, and only a terminal shows the progress line.
    bool in_is_terminal = false;
    bool err_is_terminal = false;
};

// "tramelo: {text}" on a line of its own, written at once.
void error_line(std::ostream& err, std::string_view text);

}  // namespace tramelo::cli
