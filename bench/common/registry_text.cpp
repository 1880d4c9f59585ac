/*
 * Turns a RegistrySetup into the text of a registry file and replaces a file's content with a
 * text. A switch that is off gets no section at all, which SwitchOn reads as off, while the Ports
 * section is written even with no port in it. The two functions are independent: the caller passes
 * the text from one to the other.
 */
#include "common/registry_text.h"

#include <cstdio>
#include <string_view>

#include "base/module_settings.h"
#include "base/port_names.h"

namespace tandril::bench {

namespace {

std::string Section(std::string_view key) {
  return "[" + std::string(kMachineRoot) + "\\" + std::string(key) + "]\n";
}

}  // namespace

std::string RegistryText(const RegistrySetup &setup) {
  std::string text = "REGEDIT4\n\n";
  const std::string on = "\"" + std::string(kSwitchValue) + "\"=dword:00000001\n\n";
  if (setup.pjl) {
    text += Section(kPjlSwitchKey) + on;
  }
  if (setup.tzn) {
    text += Section(kTznSwitchKey) + on;
  }
  text += Section(kPortsKey);
  for (std::size_t i = 0; i < setup.ports.size(); ++i) {
    if (!setup.ports[i].empty()) {
      // Bench paths come from mkdtemp and /dev: no quotes or backslashes to escape.
      text += "\"" + std::string(kPortNames[i]) + "\"=\"" + setup.ports[i] + "\"\n";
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
  // fclose comes first so the file is closed after a short write too; bytes still buffered may
  // fail only there.
  return std::fclose(f) == 0 && written;
}

}  // namespace tandril::bench
