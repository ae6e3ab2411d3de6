#pragma once
// What a long operation of the core is given so that it can say how far it is and give up when asked: plain
// work takes a WorkWatch, an operation made of named steps a StepWatch.
#include <cstddef>
#include <functional>
#include <stop_token>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {

struct WorkWatch {
    // A stop request ends the computation at its next check with CancelledError.
    std::stop_token stop;
    // How many of its units are done, of how many; called from one thread at a time.
    std::function<void(std::size_t done, std::size_t total)> progress;

    void check() const {
        if (stop.stop_requested()) {
            throw CancelledError(CANCELLED_MESSAGE);
        }
    }
    void report(std::size_t done, std::size_t total) const {
        if (progress) {
            progress(done, total);
        }
    }
};

// A long operation made of steps (an enum) says which one it is at; each step is watched as plain work.
template <typename Step>
struct StepWatch {
    using Progress = std::function<void(Step step, std::size_t done, std::size_t total)>;

    // A stop request ends the operation at its next check with CancelledError.
    std::stop_token stop;
    // The step, how many of its units are done, and of how many; called from one thread at a time.
    Progress progress;

    void check() const { WorkWatch{stop, {}}.check(); }
    void report(Step at, std::size_t done, std::size_t total) const {
        if (progress) {
            progress(at, done, total);
        }
    }
    // The same stop, with progress reported under `at`. The watch given refers to this one, which must
    // outlive it: it hears whatever this one's progress is at the time of each report.
    WorkWatch step(Step at) const& {
        return WorkWatch{stop, [this, at](std::size_t done, std::size_t total) { report(at, done, total); }};
    }
    WorkWatch step(Step at) const&& = delete;
};

}  // namespace tramelo::core
