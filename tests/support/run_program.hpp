#pragma once
// Starting a built program as a test's child process: its arguments, environment, working folder, standard
// input and user, and what it printed and how it ended.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/privileges.hpp"

namespace tramelo::testing {

// How a run ended and what it printed.
struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A pseudo-terminal: what is typed waits in its line buffer until the program reads it, and what the
// program writes to it can be read back afterwards.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Empty when the terminal is usable, else why not.
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

    void type(const std::string& text) const;
    // Everything written to the terminal so far.
    std::string written() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    std::string error_;
};

struct Launch {
    // The arguments after the program's name.
    std::vector<std::string> args;
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    // Empty: the test's own working folder.
    std::filesystem::path cwd;
    // Standard input's content; ignored when `terminal_in` is given.
    std::string input;
    // Standard output to this file (such as /dev/full) instead of the outcome.
    std::filesystem::path out_file;
    // Standard input, and standard error, on a terminal instead; what goes to a terminal is read back
    // from it, not from the outcome.
    const Terminal* terminal_in = nullptr;
    const Terminal* terminal_err = nullptr;
    // Run as this user, with a home and no runtime folder of the test's user (a root test process gives up
    // its privileges this way). Status 126: the user could not be taken on; 125: the working folder could
    // not be entered; 127: the program could not be started.
    std::optional<User> user;
};

Outcome run_program(const std::filesystem::path& program, const Launch& launch = {});

// Waits for the child `pid` and returns its exit status, or 128 + the signal that ended it.
int wait_for(pid_t pid);

}  // namespace tramelo::testing
