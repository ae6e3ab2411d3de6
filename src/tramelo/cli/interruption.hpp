#pragma once
// Ctrl-C (or a polite kill) while files are being carried or put back: the file in hand is finished, the
// rest stay where they are and the report says what was done, as when the window's «Cancelar» is pressed.
// A second Ctrl-C ends the program at once.
#include <cstddef>
#include <functional>
#include <stop_token>

#include "tramelo/core/util/watch.hpp"

namespace tramelo::cli {

// Set to a number, the program interrupts itself with SIGINT when that many files have been handled: how
// the tests reach the real signal path at a known point.
inline constexpr const char* INTERRUPT_AFTER_FOR_TESTS_VARIABLE = "TRAMELO_INTERRUPT_AFTER_FOR_TESTS";

class Interruption {
public:
    // Catches SIGINT and SIGTERM until destroyed; the previous handling comes back then.
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // A watch that stops between two files once a signal came, and reports to `progress` meanwhile.
    core::WorkWatch watch(std::function<void(std::size_t done, std::size_t total)> progress = {});
    bool interrupted() const;

private:
    std::stop_source _stop;
};

}  // namespace tramelo::cli
