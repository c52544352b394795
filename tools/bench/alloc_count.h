// Counts the process's heap allocations (malloc, calloc, realloc and the
// aligned forms, which operator new and the libraries all come to), so that
// the benchmark can report allocations per frame. Not available under the
// sanitizers, which bring their own allocator.
#pragma once

#include <cstdint>

namespace alloc_count {

// False when the count is not kept (a sanitizer build).
bool CountingAllocations();
uint64_t Allocations();

}  // namespace alloc_count
