#pragma once
// The executable's entry points, shared by the dispatch and its tests.
#include <string>

namespace tramelo::entry {

// Headless self-test: analyses `folder` and prints a summary; 0 or 1.
int selftest(const std::string& folder);
// Window smoke test: builds the main window off-screen; 0 or 1.
int guitest(int argc, char** argv);
// Headless command line (--analyze, --organize, --help, --version); nullopt-like -1 when not asked for.
int run_cli(int argc, char** argv, bool& handled);

}  // namespace tramelo::entry
