#include "tramelo/core/util/memory.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tramelo::core {

void return_free_memory() {
#if defined(__GLIBC__)
    // Releases whole free pages inside every arena, not only at the heap's top.
    ::malloc_trim(0);
#endif
}

void release_pages(const void* begin, const void* end) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only pages wholly inside the range: the ones at its edges may hold something else.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (last > first) {
        // Only advice: where it is not taken the memory is merely kept until the buffer is freed.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}  // namespace tramelo::core
