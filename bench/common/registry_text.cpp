#include "common/registry_text.h"

#include <cstdio>

namespace tandril::bench {

namespace {

constexpr const char *kAppletsKey =
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets";

}  // namespace

std::string RegistryText(const RegistrySetup &setup) {
  std::string text = "REGEDIT4\n\n";
  if (setup.pjl) {
    text +=
        std::string("[") + kAppletsKey + "\\Transport\\Tandril]\n\"Enumerate\"=dword:00000001\n\n";
  }
  if (setup.tzn) {
    text += std::string("[") + kAppletsKey + "\\Transport\\TZN]\n\"Enumerate\"=dword:00000001\n\n";
  }
  text += "[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n";
  for (std::size_t i = 0; i < setup.ports.size(); ++i) {
    if (!setup.ports[i].empty()) {
      // Bench paths come from mkdtemp and /dev: no quotes or backslashes to escape.
      text += "\"LPT" + std::to_string(i + 1) + "\"=\"" + setup.ports[i] + "\"\n";
    }
  }
  return text;
}

bool WriteTextFile(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace tandril::bench
