// Test support: waiting for what another process or thread does, by the clock.
#pragma once

#include <chrono>
#include <thread>

namespace tandril::testsupport {

// Whether check() comes true within `limit`, looked at every 10 ms. The bound is for a busy
// machine: a check that comes true returns at once.
template <typename Check>
bool Eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tandril::testsupport
