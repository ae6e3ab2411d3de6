#pragma once
// The window smoke test, run by the executable's entry.

namespace tramelo {

// Builds the main window off-screen; 0 or 1.
int guitest(int argc, char** argv);

}  // namespace tramelo
