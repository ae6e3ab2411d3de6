#pragma once
// The analysis's progress as one updating line on a terminal's standard error; silent when standard error
// is a file or a pipe, so logs and scripts get only the result.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "tramelo/core/analysis/pipeline.hpp"

namespace tramelo::cli {

// One line of standard error, written over in place while work goes on, and cleared when it ends: shown
// only on a terminal, where the line can be taken back.
class StatusLine {
public:
    StatusLine(std::ostream& err, bool on_terminal) : err_(err), enabled_(on_terminal) {}
    ~StatusLine() { finish(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Clears the line, so what follows starts on a clean one.
    void finish();

protected:
    bool enabled() const { return enabled_; }
    // Puts `text` in place of what the line showed.
    void show(const std::string& text);

private:
    std::ostream& err_;
    bool enabled_;
    bool shown_ = false;
};

// An analysis's steps: "Leyendo 1.234/10.000".
class Progress : public StatusLine {
public:
    using StatusLine::StatusLine;
    // What the analysis reports its steps to; empty when nothing is shown.
    core::ProgressFn callback();
};

// A download's progress: "Descargando el modelo… 45 % (41 de 91 MB)", written again only when the whole
// percentage changes.
class DownloadProgress : public StatusLine {
public:
    using StatusLine::StatusLine;
    std::function<void(std::size_t done, std::size_t total)> callback();

private:
    std::uint64_t last_percent_ = ~std::uint64_t{0};
};

}  // namespace tramelo::cli
