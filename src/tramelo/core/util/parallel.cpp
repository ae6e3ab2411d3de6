/*
 * Spreads indices in [0, n) over std::thread workers in two ways. parallel_for gives each thread a
 * fixed stride of indices and keeps the first exception. parallel_for_watched hands out indices
 * from a shared atomic counter while the calling thread waits on a condition variable and passes
 * counts and stop checks through the WorkWatch. Both run a plain loop on the calling thread when
 * there is one worker or too few items, and both join every thread before rethrowing.
 */
#include "tramelo/core/util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tramelo::core {

// With 8 cores, max_workers 3 and 2 jobs: min(8, 3) = 3, then min(3, 2) = 2; 0 jobs still gives 1,
// and hardware_concurrency's 0 for unknown counts as one core.
unsigned worker_count(std::size_t jobs, unsigned max_workers) {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    if (max_workers != 0) {
        hw = std::min(hw, max_workers);
    }
    return static_cast<unsigned>(std::min<std::size_t>(hw, std::max<std::size_t>(jobs, 1)));
}

void parallel_for(std::size_t n, const std::function<void(std::size_t, unsigned)>& f, unsigned max_workers,
                  std::size_t min_parallel) {
    const unsigned workers = worker_count(n, max_workers);
    // min_parallel below 2 is raised to 2, so a single item never starts a thread.
    if (workers <= 1 || n < std::max<std::size_t>(min_parallel, 2)) {
        for (std::size_t i = 0; i < n; ++i) {
            f(i, 0);
        }
        return;
    }
    std::vector<std::thread> threads;
    std::exception_ptr error;
    std::mutex error_mutex;
    for (unsigned t = 0; t < workers; ++t) {
        threads.emplace_back([&, t] {
            try {
                // With 3 workers and n = 7, worker 0 runs 0, 3, 6, worker 1 runs 1, 4 and worker 2
                // runs 2, 5; an exception ends only the throwing thread's stride, and the others
                // run to their end.
                for (std::size_t i = t; i < n; i += workers) {
                    f(i, t);
                }
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) {
                    error = std::current_exception();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void parallel_for_watched(std::size_t n, const std::function<void(std::size_t, unsigned)>& f,
                          const WorkWatch& watch, unsigned max_workers) {
    const unsigned workers = worker_count(n, max_workers);
    watch.check();
    watch.report(0, n);
    if (workers <= 1 || n < 2) {
        for (std::size_t i = 0; i < n; ++i) {
            watch.check();
            f(i, 0);
            watch.check();
            watch.report(i + 1, n);
        }
        return;
    }

    std::mutex mutex;
    std::condition_variable_any finished;
    std::size_t done = 0;          // guarded by mutex
    std::exception_ptr error;      // guarded by mutex until the workers are joined
    std::atomic<bool> quit{false};
    std::atomic<std::size_t> next{0};
    const std::stop_token stop = watch.stop;
    auto work = [&](unsigned worker) {
        // quit and stop are read only between items, so an item in hand always runs to its end.
        while (!quit.load(std::memory_order_relaxed) && !stop.stop_requested()) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) {
                return;
            }
            try {
                f(i, worker);
            } catch (...) {
                {
                    std::lock_guard lock(mutex);
                    if (!error) {
                        error = std::current_exception();
                    }
                }
                quit = true;
                // Wakes the caller although done did not rise, since the wait's predicate also
                // tests error.
                finished.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex);
                ++done;
            }
            finished.notify_all();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    // Setting quit first keeps workers from taking new items, so the join waits only for items
    // already in hand.
    auto join_all = [&] {
        quit = true;
        for (auto& th : threads) {
            th.join();
        }
    };
    try {
        for (unsigned t = 0; t < workers; ++t) {
            threads.emplace_back(work, t);
        }
        std::size_t shown = 0;
        bool failed = false;
        while (shown < n && !failed) {
            std::size_t now = 0;
            {
                std::unique_lock lock(mutex);
                // Woken by a finished item, a failed one or a stop request, whichever comes first.
                finished.wait(lock, stop, [&] { return done > shown || error != nullptr; });
                now = done;
                failed = error != nullptr;
            }
            // Counts are reported from here, one at a time, so the callback never runs on two threads at
            // once; a stop asked for from inside it is heard before the next count.
            while (shown < now && !failed) {
                watch.check();
                watch.report(++shown, n);
            }
            // After a wake by stop with no new count, this check is where the calling thread
            // leaves the loop by exception.
            if (shown < n && !failed) {
                watch.check();
            }
        }
    } catch (...) {
        // Workers still reference this frame, so they are stopped and joined before an exception
        // from check or report propagates.
        join_all();
        throw;
    }
    join_all();
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace tramelo::core
