#pragma once
// One way to spread independent work over the cores.
#include <cstddef>
#include <functional>

#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

// How many threads `parallel_for` uses for `jobs` items: one per core, at most `max_workers` when that is
// not 0, and never more than there are items.
unsigned worker_count(std::size_t jobs, unsigned max_workers = 0);

// Runs f(index, worker) for every index in [0, n), each index on exactly one thread; worker is the thread's
// number, below worker_count(n, max_workers), so a caller can keep one scratch space per thread. Indices are
// dealt out in a fixed interleaving (worker t takes t, t + workers, ...), so which thread computes an item
// never depends on timing. Below `min_parallel` items everything runs on the calling thread. The first
// exception thrown by f is rethrown once every thread has stopped.
void parallel_for(std::size_t n, const std::function<void(std::size_t index, unsigned worker)>& f,
                  unsigned max_workers = 0, std::size_t min_parallel = 2);

// Runs f(index, worker) for every index in [0, n), each index on exactly one worker thread, for items of
// very unequal cost (reading a PDF against a short text file): a free worker takes the next index not yet
// taken, in increasing order, so no thread idles while another has a queue of slow items. Each worker holds
// one item at a time. Meanwhile the calling thread, and only it, reports through `watch` every count of
// finished items from 0 to n, one after another. When watch's stop is requested, no worker starts another
// item, the calling thread waits for the ones in hand and throws CancelledError. The first exception thrown
// by f or by the report is rethrown once every worker has stopped. With one worker (or below two items)
// everything runs on the calling thread, checking the stop between items.
void parallel_for_watched(std::size_t n, const std::function<void(std::size_t index, unsigned worker)>& f,
                          const WorkWatch& watch, unsigned max_workers = 0);

}  // namespace tramelo::core
