// Fields of records that other processes share: plain loads and stores, but never torn.
#pragma once

#include <atomic>

namespace tandril {

template <typename T>
[[nodiscard]] T LoadField(T &field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T>
void StoreField(T &field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace tandril
