#include "platform/win32/port_handles.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace tandril::platform::win32 {
namespace {

// Three ports, each held at most once by a channel or a probe, and briefly a second open of
// a port that turns out to be held: a few records are plenty. Lock-free, because calls on
// different ports may run on different threads at once.
constexpr std::size_t kRecords = 8;
std::array<std::atomic<std::uintptr_t>, kRecords> g_open{};

std::uintptr_t Value(HANDLE device) {
  return reinterpret_cast<std::uintptr_t>(device);
}

// A token wider than a pointer is no handle of ours; it must not be cut down into one.
bool Representable(std::uint64_t value) {
  return value != 0 && value <= std::numeric_limits<std::uintptr_t>::max();
}

}  // namespace

PortHandle RegisterPort(HANDLE device) {
  const std::uintptr_t value = Value(device);
  if (value == 0 || device == INVALID_HANDLE_VALUE) {
    return PortHandle::kNone;
  }
  for (auto &record : g_open) {
    std::uintptr_t expected = 0;
    if (record.compare_exchange_strong(expected, value, std::memory_order_acq_rel)) {
      return static_cast<PortHandle>(value);
    }
  }
  return PortHandle::kNone;
}

HANDLE LivePort(PortHandle handle) {
  const auto value = static_cast<std::uint64_t>(handle);
  if (!Representable(value)) {
    return nullptr;
  }
  for (const auto &record : g_open) {
    if (record.load(std::memory_order_acquire) == value) {
      return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    }
  }
  return nullptr;
}

HANDLE UnregisterPort(PortHandle handle) {
  const auto value = static_cast<std::uint64_t>(handle);
  if (!Representable(value)) {
    return nullptr;
  }
  for (auto &record : g_open) {
    std::uintptr_t expected = static_cast<std::uintptr_t>(value);
    if (record.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
      return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    }
  }
  return nullptr;
}

}  // namespace tandril::platform::win32
