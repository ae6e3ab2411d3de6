#pragma once
// The headless front end: the command line's commands and the self-test.
#include <string>

namespace tramelo::cli {

// Headless self-test: analyses `folder` and prints a summary; 0 or 1.
int selftest(const std::string& folder);
// Headless command line (--analyze, --organize, --help, --version). `handled` is false, and nothing is
// done, when the arguments do not ask for it.
int run_cli(int argc, char** argv, bool& handled);

}  // namespace tramelo::cli
