// Test support: the bytes of a print job, random but the same for the same seed, so that
// a job that arrives short, reordered or altered shows in a plain comparison.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tandril::cupstest {

inline std::string JobBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) {
    c = static_cast<char>(random() & 0xff);
  }
  return bytes;
}

}  // namespace tandril::cupstest
