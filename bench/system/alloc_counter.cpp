/*
 * Each allocating function here adds one to a shared atomic counter while a shared flag is on,
 * then passes the request to glibc under its __libc_ name, which keeps the wrappers from calling
 * themselves. A measurement brackets the code under test with the start and stop calls; flag and
 * counter are process-wide, so other threads' allocations count too, and a second start wipes the
 * first one's count.
 */
#include "system/alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's allocator under its own names (glibc exports them for this purpose).
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

// Both are constant-initialized, so allocations made before any constructor runs find the flag
// off.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

inline void Count() {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

namespace tandril::bench {

void StartCountingAllocations() {
  allocations.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_seq_cst);
}

std::uint64_t StopCountingAllocations() {
  counting.store(false, std::memory_order_seq_cst);
  return allocations.load(std::memory_order_relaxed);
}

}  // namespace tandril::bench

extern "C" {

void *malloc(std::size_t size) {
  Count();
  return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}

void free(void *pointer) {
  __libc_free(pointer);
}

void *memalign(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  Count();
  void *p = __libc_memalign(alignment, size);
  // Failure is reported through the return value, and *out keeps its old value.
  if (p == nullptr) {
    return ENOMEM;
  }
  *out = p;
  return 0;
}

}  // extern "C"
