#pragma once
// One way to spread independent work over the cores.
#include <cstddef>
#include <functional>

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

}  // namespace tramelo::core
