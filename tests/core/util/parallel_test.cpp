#include "tramelo/core/util/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {
namespace {

// What one watched run did: how often each item ran, the counts reported and from which thread, and the
// most items that were ever in hand at once.
struct Tally {
    std::vector<int> runs;
    std::vector<std::size_t> counts;
    bool reported_elsewhere = false;
    int most_in_hand = 0;
    int begun_after_stop = 0;
};

// A watch that records its reports in `run`; `on_report` may ask for a stop.
WorkWatch recording(Tally& run, std::stop_token stop = {}, std::function<void(std::size_t)> on_report = {}) {
    const auto caller = std::this_thread::get_id();
    return WorkWatch{std::move(stop), [&run, caller, on_report](std::size_t done, std::size_t) {
                         run.counts.push_back(done);
                         run.reported_elsewhere |= std::this_thread::get_id() != caller;
                         if (on_report) {
                             on_report(done);
                         }
                     }};
}

// Runs items that take unequal time and counts what happened to them.
void run_items(std::size_t n, const WorkWatch& watch, unsigned max_workers, Tally& run) {
    run.runs.assign(n, 0);
    std::mutex mutex;
    std::atomic<int> in_hand{0};
    parallel_for_watched(
        n,
        [&](std::size_t i, unsigned worker) {
            EXPECT_LT(worker, worker_count(n, max_workers));
            const int now = ++in_hand;
            {
                std::lock_guard lock(mutex);
                ++run.runs[i];
                run.most_in_hand = std::max(run.most_in_hand, now);
                run.begun_after_stop += watch.stop.stop_requested() ? 1 : 0;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 300 : 10));
            --in_hand;
        },
        watch, max_workers);
}

std::vector<std::size_t> zero_to(std::size_t n) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i <= n; ++i) {
        out.push_back(i);
    }
    return out;
}

// Every item runs once, at most one per worker at a time, and the calling thread reports every count from
// 0 to n in order, however many workers share the items.
TEST(ParallelForWatchedTest, RunsEachItemOnceAndReportsEveryCountFromTheCaller) {
    for (const std::size_t n : {0u, 1u, 2u, 7u, 64u}) {
        for (const unsigned max_workers : {1u, 2u, 4u}) {
            SCOPED_TRACE(::testing::Message() << n << " items, at most " << max_workers << " workers");
            Tally run;
            run_items(n, recording(run), max_workers, run);
            EXPECT_EQ(run.runs, std::vector<int>(n, 1));
            EXPECT_EQ(run.counts, zero_to(n));
            EXPECT_FALSE(run.reported_elsewhere) << "the callback runs on the calling thread only";
            EXPECT_LE(run.most_in_hand, static_cast<int>(worker_count(n, max_workers)));
        }
    }
}

// A stop asked for from the report at count k ends the work with CancelledError, with k the last count
// reported; a worker may still begin the one item it took as the stop came, and no other.
TEST(ParallelForWatchedTest, AStopFromTheReportEndsTheWork) {
    constexpr std::size_t n = 40;
    for (const unsigned max_workers : {1u, 2u}) {
        for (const std::size_t stop_at : {std::size_t{0}, std::size_t{5}}) {
            SCOPED_TRACE(::testing::Message() << "at most " << max_workers << " workers, stop at " << stop_at);
            std::stop_source source;
            Tally run;
            const WorkWatch watch = recording(run, source.get_token(), [&](std::size_t done) {
                if (done == stop_at) {
                    source.request_stop();
                }
            });
            EXPECT_THROW(run_items(n, watch, max_workers, run), CancelledError);
            ASSERT_FALSE(run.counts.empty());
            EXPECT_EQ(run.counts.back(), stop_at);
            EXPECT_LE(run.begun_after_stop, static_cast<int>(worker_count(n, max_workers)));
        }
    }
}

// A stop asked for from another thread, while every worker is busy with an item that only ends on the
// stop, ends the work as soon as those items are done: no report is needed to hear it.
TEST(ParallelForWatchedTest, AStopFromElsewhereIsHeardWhileItemsAreInHand) {
    std::stop_source source;
    const std::stop_token stop = source.get_token();
    std::atomic<int> started{0};
    std::thread asker([&] {
        while (started.load() == 0) {
            std::this_thread::yield();
        }
        source.request_stop();
    });
    const WorkWatch watch{stop, {}};
    EXPECT_THROW(parallel_for_watched(
                     1000,
                     [&](std::size_t, unsigned) {
                         ++started;
                         while (!stop.stop_requested()) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         }
                     },
                     watch, 2),
                 CancelledError);
    asker.join();
    EXPECT_LE(started.load(), 2);
}

// The first failure of an item reaches the caller once every worker has stopped; the items not yet taken
// are left alone.
TEST(ParallelForWatchedTest, AFailingItemIsRethrown) {
    for (const unsigned max_workers : {1u, 2u}) {
        SCOPED_TRACE(max_workers);
        std::atomic<int> ran{0};
        const WorkWatch watch{};
        EXPECT_THROW(parallel_for_watched(
                         1000,
                         [&](std::size_t i, unsigned) {
                             ++ran;
                             if (i == 3) {
                                 throw std::runtime_error("roto");
                             }
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         },
                         watch, max_workers),
                     std::runtime_error);
        EXPECT_LT(ran.load(), 1000);
    }
}

}  // namespace
}  // namespace tramelo::core
