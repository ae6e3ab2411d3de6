// Times each phase of an analysis on generated corpora and prints the figures, with the peak resident
// memory of each run. Usage: pipeline_bench [--mixed] [--rich] [--large] [N ...]   (default: 200 1000
// 3000, plain text, a small vocabulary; --large: 1,000, 10,000, 30,000 and 100,000, which take long and
// need several gigabytes)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "tramelo/core/analysis/clean.hpp"
#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/analysis/similarity_graph.hpp"
#include "tramelo/core/analysis/tfidf.hpp"
#include "tramelo/core/readers/extract.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tramelo;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs in a child process so that the peak memory belongs to this corpus alone.
void measure(const fs::path& folder, std::size_t n) {
    // The progress callback fills in these zero-initialised time points; t_compare's zero value
    // also marks that no comparing report has arrived yet.
    Clock::time_point t_start = Clock::now(), t_first_read{}, t_compare{}, t_done{};
    core::AnalyzeOptions options;
    // Semantic preference is off; the step-by-step run below times the TF-IDF embedder.
    options.prefer_semantic = false;
    options.watch.progress = [&](core::Phase phase, std::size_t current, std::size_t) {
        // Discovery ends at the first extraction report (current 0), extraction at the first
        // comparing report, and comparison at done.
        if (phase == core::Phase::extracting && current == 0) {
            t_first_read = Clock::now();
        } else if (phase == core::Phase::comparing && t_compare == Clock::time_point{}) {
            // The comparison reports its rows under the same phase; it starts at the first report.
            t_compare = Clock::now();
        } else if (phase == core::Phase::done) {
            t_done = Clock::now();
        }
    };
    core::AnalysisResult result = core::analyze(folder, core::DEFAULT_THRESHOLD, options);
    const double discover = std::chrono::duration<double>(t_first_read - t_start).count();
    const double extract = std::chrono::duration<double>(t_compare - t_first_read).count();
    const double compare = std::chrono::duration<double>(t_done - t_compare).count();
    // whole spans start to done, so it includes discovery, extraction and comparison.
    const double whole = std::chrono::duration<double>(t_done - t_start).count();
    // The analysis's own peak, before the step-by-step run below adds its copies of the texts.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB.
    const double analysis_peak = static_cast<double>(usage.ru_maxrss) / 1024.0;

    // The comparison phase again, step by step, on the same texts: read once more, since the analysis
    // releases them once compared.
    std::vector<std::string> texts;
    for (const auto& d : result.readable_docs) {
        // Each text is extracted, normalised and cut to MAX_TEXT_CHARS characters before
        // embedding.
        texts.push_back(core::utf8::cut(core::normalize_text(core::extract_text(d->path)), core::MAX_TEXT_CHARS));
    }
    core::TfidfEmbedder engine;
    auto t = Clock::now();
    core::Vectors v = engine.embed(std::move(texts));
    const double embed = seconds_since(t);
    // Read before v is moved into the graph builder, after which these counts are no longer
    // available from v.
    const std::size_t nnz = v.indices.size(), features = v.cols;
    t = Clock::now();
    const core::SimilarityGraph graph =
        core::build_similarity_graph(std::move(v), static_cast<float>(core::LOWEST_REGROUP_THRESHOLD));
    const double pairs = seconds_since(t);
    t = Clock::now();
    // Timed apart from building the graph: grouping alone at the default threshold.
    const auto groups = core::groups_at(graph, core::DEFAULT_THRESHOLD);
    const double cluster = seconds_since(t);

    constexpr int kRegroups = 10;
    t = Clock::now();
    for (int i = 0; i < kRegroups; ++i) {
        // Alternating 0.85 and the default makes consecutive calls ask for different thresholds,
        // unless the default is itself 0.85; the figure is the mean of ten calls.
        core::regroup(result, i % 2 == 0 ? 0.85 : core::DEFAULT_THRESHOLD);
    }
    const double regroup = seconds_since(t) / kRegroups;

    std::printf(
        "N=%-5zu discover %.3fs | extract %.3fs | embed %.3fs | pairs %.3fs | cluster %.3fs | "
        "embed+pairs %.3fs | compare phase %.3fs | whole analysis %.3fs | regroup %.1fms | "
        "groups %zu | features %zu | nnz %zu | analysis peak RSS %.0f MiB\n",
        n, discover, extract, embed, pairs, cluster, embed + pairs, compare, whole, regroup * 1000.0,
        result.groups.size(), features, nnz, analysis_peak);
    (void)groups;
    // The child ends with _exit, which skips stdio flushing, so output is flushed here.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool mixed = false;
    bool rich = false;
    bool large = false;
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mixed") == 0) {
            mixed = true;
        } else if (std::strcmp(argv[i], "--rich") == 0) {
            rich = true;
        } else if (std::strcmp(argv[i], "--large") == 0) {
            large = true;
        } else {
            // Any other argument is a corpus size; a non-numeric one parses as 0.
            sizes.push_back(static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)));
        }
    }
    if (sizes.empty()) {
        sizes = large ? std::vector<std::size_t>{1000, 10000, 30000, 100000} : std::vector<std::size_t>{200, 1000, 3000};
    }
    const fs::path root = fs::temp_directory_path() / "tramelo-bench";
    std::printf(
        "corpus: families of versions with ~2%% edits plus unrelated documents, ~20 KB of text each, %s\n",
        mixed ? "txt/md/docx/pdf" : "txt/md");
    for (std::size_t n : sizes) {
        const fs::path folder =
            root / (std::string(mixed ? "mixed-" : "plain-") + (rich ? "rich-" : "") + std::to_string(n));
        // The .complete marker is written only after generation finishes, so a folder left by an
        // interrupted run is removed and regenerated; the seed is the default, so a cached corpus
        // matches a fresh one.
        if (!fs::exists(folder / ".complete")) {
            fs::remove_all(folder);
            bench::CorpusOptions options;
            options.documents = n;
            options.mixed_formats = mixed;
            options.rich_vocabulary = rich;
            const auto t = Clock::now();
            // Generation runs in the parent, so its time and memory stay out of the measured
            // child.
            bench::write_corpus(folder, options);
            std::ofstream(folder / ".complete") << "ok";
            std::printf("generated %zu documents in %.1fs at %s\n", n, seconds_since(t), folder.c_str());
        }
        // Flushing before fork keeps buffered output from being printed twice, once by each
        // process.
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            measure(folder, n);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal or exiting non-zero stops the whole run with status 1,
        // skipping the remaining sizes.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("N=%zu: the measuring process failed\n", n);
            return 1;
        }
    }
    return 0;
}
