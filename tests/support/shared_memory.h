// What fork()ed children and their parent share: a record in anonymous shared memory and a
// barrier that starts them all at once.
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <new>

namespace tandril::testsupport {

// A fresh T in memory shared with the children forked after this; null when it cannot be
// mapped. UnmapShared gives it back.
template <typename T>
T *MapShared() {
  void *memory =
      mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : new (memory) T{};
}

template <typename T>
void UnmapShared(T *shared) {
  munmap(shared, sizeof(T));
}

// Sets up `barrier` (in shared memory) for `count` processes; pthread_barrier_init's result.
inline int InitSharedBarrier(pthread_barrier_t &barrier, unsigned count) {
  pthread_barrierattr_t attr;
  pthread_barrierattr_init(&attr);
  pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  const int result = pthread_barrier_init(&barrier, &attr, count);
  pthread_barrierattr_destroy(&attr);
  return result;
}

}  // namespace tandril::testsupport
