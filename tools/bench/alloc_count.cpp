/*
 * Counts heap allocations by defining malloc, calloc, realloc and the aligned allocators in the
 * program itself. Each one bumps a single relaxed atomic counter and then passes the call on to
 * glibc's internal __libc_ functions. In a sanitizer build, or without glibc, BENCH_NO_COUNT
 * leaves the C library's allocator alone: CountingAllocations reports false and Allocations stays
 * at zero.
 */
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define BENCH_NO_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
#define BENCH_NO_COUNT 1
#endif

namespace {
// Relaxed order is enough here, since only the running total is ever read and no other memory is
// ordered by it.
std::atomic<uint64_t> allocations{0};
}

namespace alloc_count {

#ifdef BENCH_NO_COUNT
bool CountingAllocations() { return false; }
#else
bool CountingAllocations() { return true; }
#endif
uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

}  // namespace alloc_count

#ifndef BENCH_NO_COUNT
// The program's own definitions come first in symbol lookup, so every
// library's calls land here and go on to the C library's allocator.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
// Goes through memalign, so each call is counted once.
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  // Keeps posix_memalign's rules: an alignment that is not a power of two or is smaller than a
  // pointer gives EINVAL, and *out is untouched on failure; a null result for a zero size counts
  // as success.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, n);
  if (!p && n != 0) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif
