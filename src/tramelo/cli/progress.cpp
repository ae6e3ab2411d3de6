#include "tramelo/cli/progress.hpp"

#include <cmath>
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

std::function<void(std::size_t, std::size_t)> DownloadProgress::callback() {
    if (!enabled_) {
        return {};
    }
    return [this](std::size_t done, std::size_t total) {
        const int percent =
            total == 0 ? 0 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
        if (percent == last_percent_) {
            return;
        }
        last_percent_ = percent;
        constexpr double MB = 1000.0 * 1000.0;
        err_ << "\rDescargando el modelo… " << percent << " % ("
             << std::lround(static_cast<double>(done) / MB) << " de "
             << std::lround(static_cast<double>(total) / MB) << " MB)\033[K" << std::flush;
        shown_ = true;
    };
}

void DownloadProgress::finish() {
    if (shown_) {
        err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }
}

}  // namespace tramelo::cli
