// The executable's entry: picks the headless self-test, the window smoke test, the headless command line
// or the desktop application from the command line, and does nothing else.
#include <cstring>

#include "guitest.hpp"
#include "tramelo/app.hpp"
#include "tramelo/cli/cli.hpp"
#include "tramelo/resources.hpp"

int main(int argc, char** argv) {
    // Arguments are compared exactly; the self-test wins over the window test, and the folder that follows
    // "--selftest" is taken as it is, even when it begins with "--". Without one, the self-test reads the
    // samples that come with the program, so an installation can be checked from any working directory: in
    // the installed data folder, or in the source tree when run from a build folder.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0) {
            if (i + 1 >= argc) {
                return tramelo::cli::selftest(tramelo::resource_path("samples").string());
            }
            return tramelo::cli::selftest(argv[i + 1]);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--guitest") == 0) {
            return tramelo::guitest(argc, argv);
        }
    }
    bool handled = false;
    const int status = tramelo::cli::run_cli(argc, argv, handled);
    if (handled) {
        return status;
    }
    return tramelo::app::main(argc, argv);
}
