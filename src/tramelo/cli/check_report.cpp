/*
 * Turns whatever a headless check threw into one printable line, keeps each report line while
 * echoing it to standard output, and writes the collected lines to a report file.
 * describe_exception builds on one_line and on a demangled type name. ReportLines gathers lines
 * through print and append_silently, and its lines() then go to write_report_file, which writes
 * beside the target and renames without asking for durability.
 */
#include "tramelo/cli/check_report.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/join.hpp"

namespace tramelo::cli {

namespace files = core::files;

namespace {

std::string demangled(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so the unique_ptr frees it with std::free; the
    // buffer is null and status nonzero when the name cannot be demangled.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    // When demangling fails, the raw implementation name from type_info is used rather than an
    // empty kind.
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
        // Rethrowing is how the stored exception's type is recovered: core::Error is tried first
        // for its own kind, then any std::exception is named by its dynamic type.
        std::rethrow_exception(failure);
    } catch (const core::Error& e) {
        return std::string(e.kind()) + ": " + one_line(e.what());
    } catch (const std::exception& e) {
        return demangled(typeid(e)) + ": " + one_line(e.what());
    } catch (...) {
        return "unknown exception: (no message)";
    }
}

void write_report_file(const char* file_name, const std::vector<std::string>& lines) {
    files::write_beside_then_rename(file_name, core::join(lines, "\n") + "\n", /*durable=*/false);
}

void ReportLines::print(const std::string& line) {
    lines_.push_back(line);
    // Flushed per line so each result shows at once even when stdout is a pipe or file and
    // buffered.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace tramelo::cli
