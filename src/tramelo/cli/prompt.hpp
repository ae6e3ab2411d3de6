#pragma once
// The question before organising: answered on a terminal, or given in advance with --yes.
#include <string>

#include "tramelo/cli/io.hpp"

namespace tramelo::cli {

enum class Consent { given, refused, impossible };

// True for "s", "si" and "sí" in any letter case; everything else, an empty line included, is no.
bool is_yes(std::string answer);

// Ends the question already written to `io.out`. With `given_in_advance` it only ends the line; otherwise
// it asks "[s/N]" when standard input is a terminal and reads the answer. A refusal, or a question that
// cannot be asked, is explained on `io.err`.
Consent ask_to_continue(Io& io, bool given_in_advance);

}  // namespace tramelo::cli
