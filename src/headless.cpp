/*
 * Turns failures and report lines into text for the headless checks: exception type names are
 * demangled, messages are flattened to one line, and the report file is written to a temporary
 * file that is then renamed onto its name. ReportLines::print echoes each line at once and keeps
 * it for that file.
 */
#include "headless.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "tramelo/core/errors.hpp"

namespace tramelo::entry {

namespace {

// Falls back to the compiler's raw type name when demangling fails.
std::string demangled(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string describe_exception(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::Error& e) {
        // The project's own errors name their kind rather than a demangled type.
        return std::string(e.kind()) + ": " + one_line(e.what());
    } catch (const std::exception& e) {
        return demangled(typeid(e)) + ": " + one_line(e.what());
    } catch (...) {
        return "unknown exception: (no message)";
    }
}

void write_report_file(const char* file_name, const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    text += '\n';
    std::string temp = std::string(file_name) + ".XXXXXX";
    // mkstemp fills in the six X's and creates the file; if that fails, no report is written.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return;
    }
    bool ok = true;
    // Loops because write may take fewer bytes than asked; a return of zero or less stops the
    // loop.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = (::close(fd) == 0) && ok;
    // The target is replaced only after a complete write and close; otherwise the temporary file
    // is removed.
    if (!ok || std::rename(temp.c_str(), file_name) != 0) {
        std::remove(temp.c_str());
    }
}

void ReportLines::print(const std::string& line) {
    lines_.push_back(line);
    std::printf("%s\n", line.c_str());
    // Flushed so each line reaches the terminal even if the process then ends abruptly.
    std::fflush(stdout);
}

}  // namespace tramelo::entry
