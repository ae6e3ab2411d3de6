#pragma once
// What a long computation is given so that it can say how far it is and give up when asked.
#include <cstddef>
#include <functional>
#include <stop_token>

#include "tramelo/core/errors.hpp"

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

}  // namespace tramelo::core
