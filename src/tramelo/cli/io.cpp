#include "tramelo/cli/io.hpp"

#include <string>

namespace tramelo::cli {

void error_line(std::ostream& err, std::string_view text) {
    // One write, so that a line never mixes with what another process writes to the same place.
    std::string line = "tramelo: ";
    line += text;
    line += '\n';
    err << line << std::flush;
}

}  // namespace tramelo::cli
