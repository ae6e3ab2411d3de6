// Times the window with large results on the off-screen platform: showing a result (summary, list and the
// first paint), re-grouping it at another threshold with its redisplay, and searching the list by name. Prints figures; asserts nothing.
// Usage: window_bench [N ...]   (default: 1000 10000 30000 documents)
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSlider>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/analysis/similarity_graph.hpp"
#include "tramelo/core/records/models.hpp"
#include "tramelo/gui/main_window.hpp"
#include "tramelo/gui/result_view.hpp"
#include "tramelo/gui/style.hpp"

using namespace tramelo;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Families of five versions (0.95 alike) and every tenth document alone, with the similarities an analysis
// would keep.
std::shared_ptr<core::AnalysisResult> make_result(std::size_t n) {
    auto result = std::make_shared<core::AnalysisResult>();
    result->folder = "/carpeta";
    result->backend = "TF-IDF local (n-gramas de caracteres)";
    for (std::size_t i = 0; i < n; ++i) {
        auto doc = std::make_shared<core::Document>();
        doc->path = "/carpeta/documento-" + std::to_string(100000 + i) + (i % 2 ? ".pdf" : ".docx");
        doc->text = "texto";
        doc->saved_at = core::LocalDateTime{2026, 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28)};
        result->readable_docs.push_back(std::move(doc));
    }
    // Vectors that give those similarities: each document holds its family's feature and one of its own,
    // so that two of a family compare at 0.95 and anything else at 0.
    core::Vectors v;
    v.rows = n;
    v.cols = 2 * n;
    const float shared = std::sqrt(0.95f), own = std::sqrt(0.05f);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 10 != 9) {
            v.indices.push_back(static_cast<std::uint32_t>(i / 5));
            v.values.push_back(shared);
        }
        v.indices.push_back(static_cast<std::uint32_t>(n + i));
        v.values.push_back(i % 10 != 9 ? own : 1.0f);
        v.indptr.push_back(v.indices.size());
    }
    result->similarity_graph =
        core::build_similarity_graph(v, static_cast<float>(core::LOWEST_REGROUP_THRESHOLD));
    core::regroup(*result, 0.9);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)));
    }
    if (sizes.empty()) {
        sizes = {1000, 10000, 30000};
    }
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    gui::apply_theme(&app);
    std::printf("window on the %s platform, 840x720\n", qPrintable(QApplication::platformName()));
    for (std::size_t n : sizes) {
        const auto t_make = Clock::now();
        std::shared_ptr<core::AnalysisResult> result = make_result(n);
        const double make_ms = ms_since(t_make);

        gui::MainWindow window;
        window.resize(840, 720);
        window.show();
        QCoreApplication::processEvents();

        const std::size_t groups_before = result->groups.size();
        const auto t_show = Clock::now();
        window.session().hold(result);
        window.repaint();
        QCoreApplication::processEvents();
        const double show_ms = ms_since(t_show);

        // A slider move to 78%: the families pair up. The slider's coalescing timer is bypassed to time the
        // work.
        const auto t_regroup = Clock::now();
        window.findChild<QSlider*>(QStringLiteral("thresholdSlider"))->setValue(78);
        window.session().regroup(0.78);
        window.repaint();
        QCoreApplication::processEvents();
        const double regroup_ms = ms_since(t_regroup);

        // The re-grouping alone, without the window: back to 90% and again to 78%, averaged.
        const auto t_core = Clock::now();
        core::regroup(*result, 0.9);
        core::regroup(*result, 0.78);
        const double core_regroup_ms = ms_since(t_core) / 2;

        const int lines = window.findChild<gui::ResultView*>()->result_model()->rowCount();
        // A search typed a word at a time, each answer painted, averaged over the words.
        const auto t_search = Clock::now();
        const char* searches[] = {"documento-1000", "documento-10", "pdf", "", "documento-100009"};
        auto* search = window.findChild<QLineEdit*>(QStringLiteral("searchBox"));
        for (const char* text : searches) {
            search->setText(QString::fromUtf8(text));
            window.repaint();
            QCoreApplication::processEvents();
        }
        const double search_ms = ms_since(t_search) / static_cast<double>(std::size(searches));

        std::printf(
            "N=%-6zu groups %-5zu | show %.1f ms | regroup and redisplay %.1f ms (groups %zu, list lines "
            "%d) | regroup alone %.1f ms | search %.1f ms | test data %.0f ms\n",
            n, groups_before, show_ms, regroup_ms, result->groups.size(),
            lines, core_regroup_ms, search_ms, make_ms);
        std::fflush(stdout);
    }
    return 0;
}
