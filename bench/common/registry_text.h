// Registry files for the benchmarks: the two switches and the Ports map, written whole.
#pragma once

#include <array>
#include <string>

namespace tandril::bench {

struct RegistrySetup {
  bool pjl = true;
  bool tzn = false;
  std::array<std::string, 3> ports;  // device path of LPT1..LPT3; empty: no entry
};

std::string RegistryText(const RegistrySetup &setup);

// Replaces the file's content. False when it cannot be written.
[[nodiscard]] bool WriteTextFile(const std::string &path, const std::string &text);

}  // namespace tandril::bench
