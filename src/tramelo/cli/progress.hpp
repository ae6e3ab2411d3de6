#pragma once
// The analysis's progress as one updating line on a terminal's standard error; silent when standard error
// is a file or a pipe, so logs and scripts get only the result.
#include <cstddef>
#include <functional>
#include <ostream>

#include "tramelo/core/pipeline.hpp"

namespace tramelo::cli {

class Progress {
public:
    Progress(std::ostream& err, bool on_terminal) : err_(err), enabled_(on_terminal) {}
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // What the analysis reports its steps to; empty when nothing is shown.
    core::ProgressFn callback();

    // Clears the line, so what follows starts on a clean one.
    void finish();

private:
    std::ostream& err_;
    bool enabled_;
    bool shown_ = false;
};

// A download's progress the same way: "Descargando el modelo… 45 % (41 de 91 MB)", written again only when
// the whole percentage changes.
class DownloadProgress {
public:
    DownloadProgress(std::ostream& err, bool on_terminal) : err_(err), enabled_(on_terminal) {}
    ~DownloadProgress() { finish(); }
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    std::function<void(std::size_t done, std::size_t total)> callback();
    void finish();

private:
    std::ostream& err_;
    bool enabled_;
    bool shown_ = false;
    int last_percent_ = -1;
};

}  // namespace tramelo::cli
