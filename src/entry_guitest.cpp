#include <cstdio>

#include "entry.hpp"

namespace tramelo::entry {

int guitest(int, char**) {
    std::puts("GUITEST: the window is not part of this build yet");
    return 1;
}

}  // namespace tramelo::entry
