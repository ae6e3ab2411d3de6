#include "tramelo/cli/io.hpp"

#include <cctype>

#include <string>

namespace tramelo::cli {

namespace {

void append_octal(std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + ((c >> 6) & 7));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string terminal_text(std::string_view text, bool keep_newlines) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && keep_newlines) {
            out += '\n';
        } else if (c < 0x20 || c == 0x7F) {
            append_octal(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control (CSI among them), two bytes in UTF-8: both shown.
            append_octal(out, c);
            append_octal(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void error_line(std::ostream& err, std::string_view text) {
    // One write, so that a line never mixes with what another process writes to the same place.
    std::string line = "tramelo: ";
    std::string said = terminal_text(text, /*keep_newlines=*/false);
    // After "tramelo:" every message goes on in lower case, as the core's own do; a word in capitals
    // throughout (PDF) and the program's name keep theirs.
    if (said.size() >= 2 && std::isupper(static_cast<unsigned char>(said[0])) != 0 &&
        std::islower(static_cast<unsigned char>(said[1])) != 0 && !said.starts_with("Tramelo")) {
        said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
    }
    line += said;
    line += '\n';
    err << line << std::flush;
}

}  // namespace tramelo::cli
