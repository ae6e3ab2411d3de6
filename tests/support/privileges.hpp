#pragma once
// Giving up root in a child process, so that a test run as root still meets the permissions it checks.
#include <sys/types.h>

#include <functional>
#include <optional>

namespace tramelo::testing {

// An account to run as: its user and its group.
struct User {
    uid_t uid;
    gid_t gid;
};

// The user "nobody", who owns nothing; nullopt when this machine has no such user.
std::optional<User> unprivileged_user();

// Becomes `user` for the rest of the process: supplementary groups, group, then user. Uses only system
// calls, so a child may call it between fork and exec. False when the system refused.
bool become(const User& user);

// Runs `body` in a child process that has given up root (when the tests run as root; otherwise as the
// test's own user) and returns the child's exit status, or 128 + the signal that ended it. nullopt when
// privileges cannot be dropped on this machine. The body's own statuses must stay below 125.
std::optional<int> run_unprivileged(const std::function<int()>& body);

}  // namespace tramelo::testing
