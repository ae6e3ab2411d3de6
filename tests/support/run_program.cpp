/*
 * Starts a built program as a forked child and reports how it ended, and provides pseudo-terminals
 * for its input or error. run_program builds every path, argument and environment array before
 * forking, so the child only redirects descriptors, may change user and folder, and execs. The
 * parent waits through wait_for and reads the captures from a temporary folder that lives for the
 * call.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.hpp"

extern char** environ;

namespace tramelo::testing {

namespace fs = std::filesystem;

Terminal::Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // If any of the three steps fails, the terminal is unusable: error_ says why and name_ stays
    // empty.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    name_ = ::ptsname(master_);
    // Kept open so that what the program wrote stays readable after it has ended.
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        error_ = std::strerror(errno);
    }
}

Terminal::~Terminal() {
    if (slave_ >= 0) {
        ::close(slave_);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

void Terminal::type(const std::string& text) const {
    // Text written to the master side arrives as if typed at the terminal; a short write throws
    // rather than silently leaving part of the text untyped.
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot type on the terminal " + name_);
    }
}

std::string Terminal::written() const {
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

int wait_for(pid_t pid) {
    int wstatus = 0;
    // The wait is retried when a signal interrupts it; any other failure returns -1.
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // For example, exit(3) gives 3, and a child killed by signal 9 gives 137.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

namespace {

// The test's environment with the launch's changes, as "NAME=value" entries.
std::vector<std::string> child_environment(const Launch& launch) {
    std::map<std::string, std::optional<std::string>> changes = launch.env;
    if (launch.user) {
        // The test user's home and runtime folder belong to someone else now.
        changes["HOME"] = "/tmp";
        changes["XDG_RUNTIME_DIR"] = std::nullopt;
    }
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // A variable the launch names is dropped here and added back below only if it has a value,
        // so nullopt removes it and a value replaces it.
        if (changes.count(text.substr(0, text.find('='))) == 0) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

// These are the char* arrays execve wants, ending in nullptr; they point into `texts`, which must
// outlive them unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// Opens `path` as the child's descriptor `fd`; only system calls, as it runs between fork and exec.
bool open_as(int fd, const char* path, int flags) {
    const int opened = ::open(path, flags, 0600);
    // When the open already returned `fd` because that descriptor was free, it is kept as it is;
    // otherwise the duplicate is closed.
    return opened >= 0 && ::dup2(opened, fd) == fd && (opened == fd || ::close(opened) == 0);
}

}  // namespace

Outcome run_program(const fs::path& program, const Launch& launch) {
    // Everything the child needs is prepared here: between fork and exec it may only make system calls.
    const TempDir capture;
    const fs::path out_path = launch.out_file.empty() ? capture / "stdout" : launch.out_file;
    const fs::path err_path = capture / "stderr";
    std::string in_path = "/dev/null";
    if (launch.terminal_in != nullptr) {
        in_path = launch.terminal_in->name();
    } else if (!launch.input.empty()) {
        in_path = capture.write("stdin", launch.input).string();
    }
    const bool err_on_terminal = launch.terminal_err != nullptr;
    const std::string err_target = err_on_terminal ? launch.terminal_err->name() : err_path.string();
    // A terminal already exists and is only opened; a capture file is created or emptied.
    const int err_flags = err_on_terminal ? O_RDWR : O_WRONLY | O_CREAT | O_TRUNC;
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = child_environment(launch);
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(env);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Descriptors are opened before become, so the capture files are opened with the test's
        // own rights.
        if (!open_as(STDIN_FILENO, in_path.c_str(), O_RDWR) ||
            !open_as(STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC) ||
            !open_as(STDERR_FILENO, err_target.c_str(), err_flags)) {
            ::_exit(124);
        }
        if (launch.user && !become(*launch.user)) {
            ::_exit(126);
        }
        // The folder is entered after the change of user, so its permissions are checked for that
        // user.
        if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) {
            ::_exit(125);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Outcome outcome;
    outcome.status = wait_for(pid);
    // Output sent to out_file or to a terminal is left for the test to read, so those fields stay
    // empty.
    outcome.out = launch.out_file.empty() ? read_file(out_path) : std::string();
    outcome.err = err_on_terminal ? std::string() : read_file(err_path);
    return outcome;
}

}  // namespace tramelo::testing
