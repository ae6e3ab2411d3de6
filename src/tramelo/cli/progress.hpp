#pragma once
// The analysis's progress as one updating line on a terminal's standard error; silent when standard error
// is a file or a pipe, so logs and scripts get only the result.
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

}  // namespace tramelo::cli
