// config: show or set the two switches and the port map in the registry file.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/escape.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/registry_config.h"
#include "cli/verbs.h"
#include "platform/posix/settings/registry_edit.h"
#include "platform/posix/settings/registry_file.h"
#include "port/port_names.h"

namespace tandril::cli {
namespace {

using What = ConfigOptions::What;

struct SwitchView {
  bool found = false;
  bool on = false;
};

SwitchView ReadSwitch(const std::string &text, std::string_view key) {
  std::vector<std::uint8_t> data;
  SwitchView view;
  view.found = posix::FindRegistryValue(text, key, kSwitchValue, data);
  view.on = view.found && SwitchIsOn(data);
  return view;
}

// The device path mapped to port `index`, or empty when the map has none.
std::string ReadPort(const std::string &text, int index) {
  std::vector<std::uint8_t> data;
  if (!posix::FindRegistryValue(text, kPortsKey, kPortNames[index], data)) {
    return {};
  }
  std::string path(data.begin(), data.end());
  if (!path.empty() && path.back() == '\0') {
    path.pop_back();
  }
  return path;
}

std::string DefaultDevice(int index) {
  return fmt::format("/dev/lp{}", index);
}

std::string SwitchText(const SwitchView &view) {
  if (view.on) {
    return "on";
  }
  return view.found ? "off (the value is not the number 1)" : "off";
}

int Show(const GlobalOptions &global, const std::string &path, const RegistryFile &file,
         What what) {
  const SwitchView pjl = ReadSwitch(file.text, kPjlSwitchKey);
  const SwitchView tzn = ReadSwitch(file.text, kTznSwitchKey);
  std::string out;
  if (global.json) {
    JsonObject object;
    object.AddText("registry", path).AddBool("exists", file.exists);
    if (what != What::kTzn) {
      object.AddBool("pjl", pjl.on);
    }
    if (what != What::kPjl) {
      object.AddBool("tzn", tzn.on);
    }
    if (what == What::kShow) {
      JsonObject ports;
      for (int i = 0; i < kPortCount; ++i) {
        const std::string device = ReadPort(file.text, i);
        if (device.empty()) {
          ports.AddNull(kPortNames[i]);
        } else {
          ports.AddText(kPortNames[i], device);
        }
      }
      object.AddJson("ports", ports.Text());
    }
    out = object.Text() + "\n";
  } else if (what == What::kPjl) {
    out = "pjl " + SwitchText(pjl) + "\n";
  } else if (what == What::kTzn) {
    out = "tzn " + SwitchText(tzn) + "\n";
  } else {
    out = "registry " + EscapeText(path) + (file.exists ? "\n" : " (missing: every switch off)\n");
    Table table;
    table.headers = {"SETTING", "VALUE"};
    table.rows.push_back({"pjl", SwitchText(pjl)});
    table.rows.push_back({"tzn", SwitchText(tzn)});
    for (int i = 0; i < kPortCount; ++i) {
      const std::string device = ReadPort(file.text, i);
      table.rows.push_back({std::string(kPortNames[i]),
                            device.empty() ? DefaultDevice(i) + " (default)" : EscapeText(device)});
    }
    out += RenderTable(table);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

bool HasControlCharacters(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return true;
    }
  }
  return false;
}

// Sets one value and replaces the file, but only when the new text reads back as `expected`:
// the editor leaves the text unchanged for data it cannot store, and that must not pass as
// success.
int Store(const std::string &path, const RegistryFile &file, std::string_view key,
          std::string_view value, std::string_view data,
          const std::vector<std::uint8_t> &expected) {
  const std::string text = posix::SetRegistryValue(file.text, key, value, data);
  std::vector<std::uint8_t> stored;
  if (!posix::FindRegistryValue(text, key, value, stored) || stored != expected) {
    return Fail(kExitFailed,
                "cannot store " + std::string(value) + " in the registry file " + path);
  }
  std::string error;
  if (!WriteRegistryFile(path, text, error)) {
    return Fail(kExitFailed, error);
  }
  return kExitOk;
}

// For scripts, a change answers with the settings as the file now holds them.
int ShowStored(const GlobalOptions &global, const std::string &path, What what) {
  RegistryFile file;
  std::string error;
  if (!ReadRegistryFile(path, file, error)) {
    return Fail(kExitFailed, error);
  }
  return Show(global, path, file, what);
}

}  // namespace

int RunConfig(const GlobalOptions &global, const ConfigOptions &options) {
  int portIndex = -1;
  if (options.what == What::kPort) {
    portIndex = ParsePortName(options.port);
    if (portIndex < 0) {
      return Fail(kExitUsage, "bad port name '" + options.port + "' (use LPT1, LPT2 or LPT3)");
    }
    // The module opens exactly this path whatever its working directory, so it must be
    // absolute; a control character would break the file's line structure, and the file
    // holds only well-formed UTF-8 (the quoting refuses anything else).
    if (options.path.empty() || options.path.front() != '/' || HasControlCharacters(options.path) ||
        posix::QuoteRegistryString(options.path).empty()) {
      return Fail(
          kExitUsage,
          "bad device path '" + options.path +
              "' (an absolute path in UTF-8 without control characters, such as /dev/usb/lp0)");
    }
  }
  const std::string path = RegistryPath();
  RegistryFile file;
  std::string error;
  if (!ReadRegistryFile(path, file, error)) {
    return Fail(kExitFailed, error);
  }
  switch (options.what) {
    case What::kShow:
      return Show(global, path, file, What::kShow);
    case What::kPjl:
    case What::kTzn: {
      if (options.state.empty()) {
        return Show(global, path, file, options.what);
      }
      const std::string_view key = options.what == What::kPjl ? kPjlSwitchKey : kTznSwitchKey;
      const bool on = options.state == "on";
      const std::vector<std::uint8_t> number = {on ? std::uint8_t{1} : std::uint8_t{0}, 0, 0, 0};
      if (const int code =
              Store(path, file, key, kSwitchValue, on ? kSwitchOnData : kSwitchOffData, number);
          code != kExitOk) {
        return code;
      }
      if (global.json) {
        return ShowStored(global, path, options.what);
      }
      std::printf("%s %s\n", options.what == What::kPjl ? "pjl" : "tzn", on ? "on" : "off");
      return kExitOk;
    }
    case What::kPort: {
      const std::string_view name = kPortNames[portIndex];
      // A quoted string reads back as its bytes and one zero byte.
      std::vector<std::uint8_t> bytes(options.path.begin(), options.path.end());
      bytes.push_back(0);
      if (const int code =
              Store(path, file, kPortsKey, name, posix::QuoteRegistryString(options.path), bytes);
          code != kExitOk) {
        return code;
      }
      if (global.json) {
        return ShowStored(global, path, What::kShow);
      }
      std::printf("%s %s\n", std::string(name).c_str(), EscapeText(options.path).c_str());
      return kExitOk;
    }
  }
  return kExitOk;
}

}  // namespace tandril::cli
