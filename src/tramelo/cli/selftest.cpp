// The headless self-test: analyses a folder with the local engine and prints a summary, so that a packaged
// build can prove its analysis works without a display.
#include <string>
#include <vector>

#include "tramelo/cli/check_report.hpp"
#include "tramelo/cli/cli.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/join.hpp"

namespace tramelo::cli {

namespace {

// Name handed to write_report_file once the run is over, whether it passed, failed or threw.
constexpr const char* SELFTEST_REPORT = "selftest-report.txt";

}  // namespace

int selftest(const std::string& folder) {
    ReportLines report;
    // Starts as failure, so any path that does not reach the success branch below returns 1.
    int status = 1;
    // Holds the step last begun and is updated before each step, so the trace written by the catch
    // block names where an exception came from.
    const char* stage = "tramelo::core::enforce_offline()";
    try {
        core::enforce_offline();
        stage = "tramelo::core::analyze(folder, 0.9, recursive=true, prefer_semantic=false)";
        core::AnalyzeOptions options;
        options.recursive = true;
        options.prefer_semantic = false;
        const core::AnalysisResult result = core::analyze(folder, core::DEFAULT_THRESHOLD, options);

        stage = "summary";
        report.print("docs=" + std::to_string(result.total_documents()) +
                     " groups=" + std::to_string(result.groups.size()) +
                     " unpaired=" + std::to_string(result.singletons.size()) +
                     " unreadable=" + std::to_string(result.unreadable.size()));
        for (const auto& g : result.groups) {
            report.print("  [" + g.label + "] x" + std::to_string(g.size()) +
                         " sim=" + core::whole_percent(g.avg_similarity.value_or(1.0)));
        }
        for (const auto& d : result.unreadable) {
            report.print("  UNREADABLE " + d->name() + ": " + d->error.value_or(""));
        }
        // Every failing condition is collected rather than the first, so a run with 2 unreadable
        // documents and no group reports both, joined by "; ".
        std::vector<std::string> reasons;
        if (result.total_documents() == 0) {
            reasons.emplace_back("no document was read");
        }
        if (!result.unreadable.empty()) {
            reasons.push_back(std::to_string(result.unreadable.size()) + " documento(s) ilegibles");
        }
        if (result.groups.empty()) {
            reasons.emplace_back("no group was formed (similarity engine?)");
        }
        if (!reasons.empty()) {
            report.print("SELFTEST FAILED: " + core::join(reasons, "; "));
            status = 1;
        } else {
            report.print("SELFTEST OK");
            status = 0;
        }
    } catch (...) {
        // Any exception at all is caught and turned into text here, so the report file is still
        // written.
        const std::string error = describe_exception(std::current_exception());
        report.print("SELFTEST EXCEPTION: " + error);
        // The trace goes in through append_silently rather than print, naming the folder, the
        // stage in progress and the error.
        report.append_silently(std::string("Trace (most recent step last):\n  tramelo::entry::selftest(\"") +
                               folder + "\")\n  " + stage + "\n" + error);
        status = 1;
    }
    // Written after the try block, so the report file exists in every outcome.
    write_report_file(SELFTEST_REPORT, report.lines());
    return status;
}

}  // namespace tramelo::cli
