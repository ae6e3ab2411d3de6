#pragma once
// The desktop start-up: the themed main window with its icon, until the user closes it.

namespace tramelo::app {

// Runs the desktop application with the process's command line; returns the event loop's exit value.
int main(int argc, char** argv);

}  // namespace tramelo::app
