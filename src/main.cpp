// The executable's entry: picks the headless self-test, the window smoke test, the headless command line
// or the desktop application from the command line, and does nothing else.
#include <cstdio>
#include <cstring>

#include "guitest.hpp"
#include "tramelo/app.hpp"
#include "tramelo/cli/cli.hpp"

int main(int argc, char** argv) {
    // Arguments are compared exactly; the self-test wins over the window test, and the folder that follows
    // "--selftest" is taken as it is, even when it begins with "--".
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0) {
            if (i + 1 >= argc) {
                std::fputs(
                    "tramelo: falta la carpeta después de --selftest (uso: tramelo --selftest CARPETA)\n",
                    stderr);
                return 1;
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
