#include "tramelo/cli/progress.hpp"

#include <string>

#include "tramelo/core/messages.hpp"

namespace tramelo::cli {

core::ProgressFn Progress::callback() {
    if (!enabled_) {
        return {};
    }
    return [this](core::Phase phase, std::size_t current, std::size_t total) {
        std::string line = "\r" + core::phase_text(phase);
        if (phase == core::Phase::extracting && total != 0) {
            line += " " + core::count_text(current) + "/" + core::count_text(total);
        }
        line += "\033[K";  // clears what a longer previous text left on the line
        err_ << line << std::flush;
        shown_ = true;
    };
}

void Progress::finish() {
    if (shown_) {
        err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }
}

}  // namespace tramelo::cli
