#pragma once
// The headless front end: the command line's commands and the self-test.
#include <string>
#include <vector>

#include "tramelo/cli/io.hpp"

namespace tramelo::cli {

// The command line's exit statuses.
inline constexpr int EXIT_OK = 0;
// The operation failed, some file could not be processed, or the user answered no.
inline constexpr int EXIT_FAILED = 1;
// The command line is wrong, or --yes is missing where nobody can be asked.
inline constexpr int EXIT_USAGE = 2;
// Stopped by Ctrl-C (or SIGTERM) between two files, as shells report a program ended by SIGINT.
inline constexpr int EXIT_STOPPED = 130;

// Headless self-test: analyses `folder` and prints a summary; 0 or 1.
int selftest(const std::string& folder);

// Headless command line (--analyze, --organize, --undo, --diff, --download-model, --help, --version) on the
// process's standard streams.
// `handled` is false, and nothing is done, when the arguments do not ask for it.
int run_cli(int argc, char** argv, bool& handled);

// The same on the given streams, for the arguments after the program's name; returns the exit status.
int run(const std::vector<std::string>& args, Io& io);

}  // namespace tramelo::cli
