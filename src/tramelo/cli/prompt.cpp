/*
 * Reads the answer to a question the caller has already printed. ask_to_continue returns at once
 * when consent was given in advance, or when standard input is no terminal. Otherwise it writes
 * "[s/N]", reads one line and passes it to is_yes, which trims it and lower-cases it before
 * comparing.
 */
#include "tramelo/cli/prompt.hpp"

#include "tramelo/core/util/paths.hpp"

namespace tramelo::cli {

bool is_yes(std::string answer) {
    // getline has already taken the newline off. This also drops a carriage return and spaces, so
    // "s \r" counts as yes.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) {
        answer.pop_back();
    }
    while (!answer.empty() && answer.front() == ' ') {
        answer.erase(answer.begin());
    }
    const std::string lower = core::ascii_lower(answer);
    return lower == "s" || lower == "si" || lower == "sí" || lower == "sÍ";
}

Consent ask_to_continue(Io& io, bool given_in_advance) {
    if (given_in_advance) {
        io.out << "\n" << std::flush;
        return Consent::given;
    }
    // Nobody can answer here, so the caller gets impossible, which it can tell apart from refused.
    if (!io.in_is_terminal) {
        io.out << "\n" << std::flush;
        error_line(io.err,
                   "sin un terminal no se puede preguntar; no se ha cambiado nada. Añade --yes para ordenar "
                   "sin preguntar.");
        return Consent::impossible;
    }
    io.out << " [s/N] " << std::flush;
    std::string answer;
    std::getline(io.in, answer);
    // The answer's own line break has ended the line; without one (end of input) the next message needs a
    // fresh line.
    const bool line_ended = !io.in.eof();
    // An empty line or end of input is no, as the capital N shows.
    if (!is_yes(answer)) {
        if (!line_ended) {
            io.out << "\n";
        }
        io.out << std::flush;
        error_line(io.err, "cancelado; no se ha cambiado nada.");
        return Consent::refused;
    }
    io.out << std::flush;
    return Consent::given;
}

}  // namespace tramelo::cli
