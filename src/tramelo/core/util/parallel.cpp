#include "tramelo/core/util/parallel.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tramelo::core {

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

}  // namespace tramelo::core
