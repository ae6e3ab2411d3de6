/*
 * Draws progress on one line of standard error that is written over in place: show goes back to
 * the line's start with a carriage return and clears what is left after the text, and finish
 * clears the line only if something was shown. The two subclasses hand out callbacks that call
 * show, or an empty callback when the line is disabled.
 */
#include "tramelo/cli/progress.hpp"

#include <string>

#include "tramelo/core/presentation/messages.hpp"

namespace tramelo::cli {

void StatusLine::show(const std::string& text) {
    // Clearing to the end of the line takes away what a longer previous text left there.
    err_ << "\r" << text << "\033[K" << std::flush;
    shown_ = true;
}

void StatusLine::finish() {
    if (shown_) {
        err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }
}

core::ProgressFn Progress::callback() {
    if (!enabled()) {
        return {};
    }
    return [this](core::Phase phase, std::size_t current, std::size_t total) {
        std::string line = core::phase_text(phase);
        // Only the reading phase carries a count, and a total of 0 means there is no count, so the
        // phase text is shown alone.
        if (phase == core::Phase::extracting && total != 0) {
            line += ' ';
            line += core::count_text(current);
            line += '/';
            line += core::count_text(total);
        }
        show(line);
    };
}

std::function<void(std::size_t, std::size_t)> DownloadProgress::callback() {
    if (!enabled()) {
        return {};
    }
    return [this](std::size_t done, std::size_t total) {
        // With done 41 and total 91 this gives 4100 / 91 = 45. A zero total gives 0 rather than
        // dividing by it.
        const std::uint64_t percent = total == 0 ? 0 : std::uint64_t{done} * 100 / total;
        if (percent == last_percent_) {
            return;
        }
        last_percent_ = percent;
        show(core::downloading_text(done, total));
    };
}

}  // namespace tramelo::cli
