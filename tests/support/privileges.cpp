#include "support/privileges.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "support/run_program.hpp"

namespace tramelo::testing {

namespace {

// The child's status when it could not give up its privileges.
constexpr int NOT_DROPPED = 125;

}  // namespace

std::optional<User> unprivileged_user() {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return std::nullopt;
    }
    return User{nobody->pw_uid, nobody->pw_gid};
}

bool become(const User& user) {
    // Groups first: once the user has changed, the process may no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

std::optional<int> run_unprivileged(const std::function<int()>& body) {
    const std::optional<User> user = unprivileged_user();
    if (!user) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        if (::geteuid() == 0 && !become(*user)) {
            ::_exit(NOT_DROPPED);
        }
        ::_exit(body());
    }
    const int status = wait_for(pid);
    return status == NOT_DROPPED ? std::nullopt : std::optional<int>(status);
}

}  // namespace tramelo::testing
