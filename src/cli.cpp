/*
 * Stands in for the command line by marking the call unhandled and returning 0.
 */
#include "entry.hpp"

namespace tramelo::entry {

int run_cli(int, char**, bool& handled) {
    handled = false;
    return 0;
}

}  // namespace tramelo::entry
