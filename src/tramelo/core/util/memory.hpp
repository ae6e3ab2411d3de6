#pragma once
// Handing memory the program no longer uses back to the system.
namespace tramelo::core {

// The allocator keeps freed blocks for reuse, so a large batch of small buffers let go (texts once counted,
// counts once weighed) still counts as the process's memory until something asks for it back. Call after
// releasing such a batch, before the next large allocation, so that the two never take their full room at
// once. Costs a walk over the heap: for between stages, not inside loops.
void return_free_memory();

// Hands back the whole pages inside [begin, end) of a buffer still held, whose contents there will never be
// read again (they read as zeros if they are): for input consumed front to back while its output grows, so
// that the two together take about the room of one.
void release_pages(const void* begin, const void* end);

}  // namespace tramelo::core
