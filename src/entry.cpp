/*
 * Picks the run mode: a --selftest anywhere wins and needs a folder right after it, else a
 * --guitest anywhere runs the window smoke test, else the application's own main gets every
 * argument; selftest as defined here returns 1 for any folder.
 */
#include <cstdio>
#include <cstring>

#include "entry.hpp"
#include "tramelo/app.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0) {
            if (i + 1 >= argc) {
                std::fputs("tramelo: --selftest necesita la ruta de una carpeta\n", stderr);
                return 1;
            }
            return tramelo::entry::selftest(argv[i + 1]);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--guitest") == 0) {
            return tramelo::entry::guitest(argc, argv);
        }
    }
    return tramelo::app::main(argc, argv);
}

namespace tramelo::entry {
int selftest(const std::string&) { return 1; }
}
