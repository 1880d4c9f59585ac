// config: show or set the two switches, the port map and watch's status poll in the registry
// file. What it shows
// is read by the module's own settings library, so it is what the module will do.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/module_settings.h"
#include "base/port_names.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/poll_interval.h"
#include "cli/port_resolution.h"
#include "cli/registry_config.h"
#include "cli/verbs.h"
#include "common/escape.h"
#include "ports/network_address.h"
#include "ports/port_map.h"
#include "ports/registry_edit.h"
#include "ports/registry_reader.h"
#include "ports/usb_printers.h"

namespace tandril::cli {
namespace {

using What = ConfigOptions::What;

// The settings as the module reads them from one text.
struct SettingsView {
  // True only when the file was actually read. A missing file and one in any other state both give
  // false, and Show reports it either way.
  bool exists = false;
  // Kept as raw data instead of a bool, so that SwitchText can tell a plain off from a value that
  // merely reads as off.
  SettingData pjl, tzn;
  SettingData poll;  // how often watch asks for status
  // Indexed like kPortNames: the entry at i belongs to the port named kPortNames[i].
  std::array<posix::PortPath, kPortCount> ports;
  std::vector<ports::UsbPrinterView> usbPrinters;
  ports::UsbQuirksView usbQuirks;
};

// Takes one snapshot of everything Show can print, all from the same RegistryContent, so the
// switches, ports and USB quirks in one answer cannot come from different states of the file.
SettingsView View(const RegistryContent &content) {
  SettingsView view;
  view.exists = content.file == posix::RegistryFile::kRead;
  view.pjl = posix::MachineSetting(content.text, kPjlSwitchKey, kSwitchValue);
  view.tzn = posix::MachineSetting(content.text, kTznSwitchKey, kSwitchValue);
  view.poll = posix::MachineSetting(content.text, kWatchKey, kStatusPollValue);
  for (int i = 0; i < kPortCount; ++i) {
    // The file's state goes along with the text because the text alone cannot tell a missing file
    // from an empty one. RunConfig relies on the same call with kMissing to learn a port's default
    // path.
    view.ports[i] = posix::PortPathIn(content.file, content.text, i);
  }
  // The USB calls take no file state, so a file that was not read counts as empty text. The
  // explicit string_view matters: with a plain content.text the two branches would meet in a
  // temporary std::string, and the view would outlive it.
  const std::string_view text =
      content.file == posix::RegistryFile::kRead ? std::string_view(content.text) : "";
  view.usbPrinters = ports::ListUsbPrinters(text);
  view.usbQuirks = ports::UsbQuirksIn(text);
  return view;
}

// JsonArray joins items that are already JSON, so each text is quoted here first; UsbJson hands it
// finished objects instead.
std::string TextList(const std::vector<std::string> &texts) {
  std::vector<std::string> items;
  for (const std::string &text : texts) {
    items.push_back(host::JsonQuote(text));
  }
  return JsonArray(items);
}

// Every USB printer, with the quirks that apply to it and where they come from.
std::string UsbJson(const SettingsView &view) {
  std::vector<std::string> printers;
  for (const ports::UsbPrinterView &p : view.usbPrinters) {
    JsonObject object;
    object.AddText("usbPath", p.usbPath)
        .AddText("node", p.node)
        .AddText("id", p.id)
        .AddText("state", p.state);
    // Interface 0 is a real USB interface number, so only a negative one is shown as null.
    if (p.interfaceNumber >= 0) {
      object.AddNumber("interface", p.interfaceNumber);
    } else {
      object.AddNull("interface");
    }
    object.AddText("holder", p.holder)
        .AddText("serial", p.serial)
        .AddText("deviceId", p.deviceId)
        .AddJson("quirks", TextList(p.quirks));
    if (p.quirksFrom.empty()) {
      object.AddNull("quirksFrom");
    } else {
      object.AddText("quirksFrom", p.quirksFrom);
    }
    printers.push_back(object.Text());
  }
  return JsonObject()
      .AddText("quirksFile", view.usbQuirks.file)
      .AddBool("quirksFileRead", view.usbQuirks.fileRead)
      .AddJson("quirksProblems", TextList(view.usbQuirks.problems))
      .AddJson("printers", JsonArray(printers))
      .Text();
}

// "0525:a4a8 at 3-1, free, serial LU0005, quirks none"
std::string UsbLine(const ports::UsbPrinterView &p) {
  // Joins the raw parts and leaves out those that are empty. With id 0525:a4a8, state free, serial
  // LU0005, no holder and no quirks it gives "0525:a4a8 free, serial LU0005, quirks none". The USB
  // path is not part of it; Show puts that in the first column.
  std::string line = p.id + " " + p.state;
  if (!p.holder.empty()) {
    line += " (" + p.holder + ")";
  }
  if (!p.serial.empty()) {
    line += ", serial " + p.serial;
  }
  std::string quirks;
  for (const std::string &q : p.quirks) {
    quirks += (quirks.empty() ? "" : " ") + q;
  }
  line += ", quirks " + (quirks.empty() ? std::string("none") : quirks);
  if (!p.quirksFrom.empty()) {
    line += " (" + p.quirksFrom + ")";
  }
  // Escaped once, as a whole, so a part added to the line above is covered without a call of its
  // own.
  return host::EscapeText(line);
}

std::string SwitchText(const SettingData &data) {
  if (SwitchOn(data)) {
    return "on";
  }
  // Zero, as shipped and as "config ... off" writes it, is plainly off; any other value only
  // reads as off, which is worth saying.
  const bool zero =
      data.size <= data.head.size() && std::all_of(data.head.begin(), data.head.begin() + data.size,
                                                   [](std::uint8_t byte) { return byte == 0; });
  // The size test comes first: it keeps the scan inside head, and a value longer than head is not
  // called zero on the strength of its first bytes. A missing value is plainly off, and so is an
  // empty one, as the scan then has no byte to object to. A dword 2 has a nonzero byte, so if
  // SwitchOn refuses it, it gets the note.
  return data.found && !zero ? "off (the value is not the number 1)" : "off";
}

// The value's own number of seconds, when it is a dword.
std::optional<std::uint32_t> PollValue(const SettingData &data) {
  // Only a value that fills head exactly counts as a dword; a shorter or longer one has no number
  // to report.
  if (!data.found || data.size != data.head.size()) {
    return std::nullopt;
  }
  std::uint32_t seconds = 0;
  // The lowest byte comes first: 2c 01 00 00 gives 0x2c + (0x01 << 8) = 44 + 256 = 300. The cast
  // before the shift keeps the arithmetic unsigned, since a byte would otherwise be promoted to
  // int and could be shifted into its sign bit.
  for (std::size_t i = 0; i < data.head.size(); ++i) {
    seconds |= static_cast<std::uint32_t>(data.head[i]) << (8 * i);
  }
  return seconds;
}

// "off", "60 s", and what watch makes of a value it does not take as written.
std::string PollText(const SettingData &data) {
  // Two readings of the same data: the interval is what watch uses, the value is what the file
  // says. The text is chosen by comparing them.
  const std::chrono::seconds interval = PollInterval(data);
  const std::optional<std::uint32_t> value = PollValue(data);
  // A missing value and a stored zero are both plainly off; the note is kept for a value that is
  // there but is not a dword.
  if (interval.count() == 0) {
    return data.found && !value ? "off (the value is not a dword)" : "off";
  }
  std::string text = std::to_string(interval.count()) + " s";
  // Reached with a nonzero interval only. If PollInterval made 10 out of a stored 5, the line
  // would read "10 s (the value 5 is taken as that)".
  if (value && *value != static_cast<std::uint32_t>(interval.count())) {
    text += " (the value " + std::to_string(*value) + " is taken as that)";
  }
  return text;
}

// The seconds `text` asks for (0: off), or nothing when it is neither off nor a number of
// seconds that watch takes as it is.
std::optional<std::uint32_t> PollSecondsFrom(const std::string &text) {
  if (text == "off") {
    return 0;
  }
  // Digits only, because std::stoul would also take leading blanks and a sign. Five characters at
  // most keeps the number far below overflow, so stoul cannot throw here. "00060" passes as 60,
  // while "000060" is refused for its length.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const auto seconds = static_cast<std::uint32_t>(std::stoul(text));
  // Tested before the range, since zero means off and need not lie between kMinPoll and kMaxPoll.
  if (seconds == 0) {
    return 0;
  }
  // A number outside the range is refused, not adjusted: RunConfig later accepts the edit only if
  // PollInterval returns exactly the seconds asked for.
  if (seconds < kMinPoll.count() || seconds > kMaxPoll.count()) {
    return std::nullopt;
  }
  return seconds;
}

// Text for one port in the table. The origin alone picks the wording; Show adds the driver name
// for a port mapped by identity.
std::string PortText(const posix::PortPath &port) {
  switch (port.origin) {
    case posix::PortPathOrigin::kDefault:
      return host::EscapeText(port.path) + " (default)";
    case posix::PortPathOrigin::kRegistry:
      // This origin covers both device paths and network printers, and the target tells them
      // apart. The host is resolved anew on each call, and the answer, or the reason there is
      // none, goes in the parentheses. port.path lacks the scheme, so it is put back in front.
      if (const auto *socket = std::get_if<ports::SocketTarget>(&port.target)) {
        const ports::NetworkAddresses found = ports::ResolveNetworkPrinter(*socket);
        return std::string(ports::kSocketScheme) + host::EscapeText(port.path) + " (" +
               host::EscapeText(found.ok ? found.addresses.front() : found.reason) + ")";
      }
      return host::EscapeText(port.path);
    case posix::PortPathOrigin::kNotText:
      return "none: the value is not a text (the port opens nothing)";
    case posix::PortPathOrigin::kNotAbsolute:
      return "none: the value is not an absolute path (the port opens nothing)";
    case posix::PortPathOrigin::kTooLong:
      return "none: the value is too long for a path (the port opens nothing)";
    // Found or not, a port named by its printer gets its text from IdentityPortText, which works
    // from the whole PortPath.
    case posix::PortPathOrigin::kIdentity:
    case posix::PortPathOrigin::kBadIdentity:
      return IdentityPortText(port);
    case posix::PortPathOrigin::kBadTarget:
      return "none: " + host::EscapeText(port.targetError) + " (the port opens nothing)";
    // These share the general line after the switch. They are listed instead of caught by a
    // default, so that a compiler that warns about unhandled enumerators can point out a new
    // origin.
    case posix::PortPathOrigin::kUnusableFile:
    case posix::PortPathOrigin::kBadIndex:
      break;
  }
  return "none (the port opens nothing)";
}

// Prints one setting or, for kShow, all of them, as JSON or text. The output is built whole and
// written once at the end. Callers that changed a port pass kShow, as there is no view of a single
// port.
int Show(const GlobalOptions &global, const std::string &path, const RegistryContent &content,
         What what) {
  const SettingsView view = View(content);
  std::string out;
  if (global.json) {
    JsonObject object;
    object.AddText("registry", path).AddBool("exists", view.exists);
    if (what == What::kShow || what == What::kPjl) {
      // JSON carries only the effective state; the note about odd values that SwitchText adds
      // appears in the text form alone.
      object.AddBool("pjl", SwitchOn(view.pjl));
    }
    if (what == What::kShow || what == What::kTzn) {
      object.AddBool("tzn", SwitchOn(view.tzn));
    }
    if (what == What::kShow || what == What::kStatusPoll) {
      // 0: off.
      object.AddNumber("statusPollSeconds", PollInterval(view.poll).count());
    }
    // The port objects are built for the full view only, so asking for a single switch resolves no
    // network host.
    if (what == What::kShow) {
      // ports: what the registry maps and the module accepts (null: no such mapping);
      // devices: what the module opens for each port now (null: nothing); matches: for a
      // port named by its printer, every attached printer that has its identity now.
      JsonObject ports;
      JsonObject devices;
      JsonObject drivers;
      JsonObject matches;
      JsonObject network;
      for (int i = 0; i < kPortCount; ++i) {
        const posix::PortPath &port = view.ports[i];
        // A network target whose status is not kOk falls through to the general handling below and
        // gets no entry in network.
        if (const auto *socket = std::get_if<ports::SocketTarget>(&port.target);
            socket != nullptr && port.status == posix::PortPathStatus::kOk) {
          // A network printer: what its host resolves to now (devices: the first address).
          ports.AddText(kPortNames[i], std::string(ports::kSocketScheme) + port.path);
          const ports::NetworkAddresses found = ports::ResolveNetworkPrinter(*socket);
          std::vector<std::string> quoted;
          for (const std::string &address : found.addresses) {
            quoted.push_back(host::JsonQuote(address));
          }
          JsonObject entry;
          entry.AddJson("addresses", JsonArray(quoted));
          // A usable mapping may still have a host that does not resolve now: ports then keeps the
          // address as configured, devices is null and network gives the reason. front() relies on
          // ok meaning at least one address.
          if (found.ok) {
            devices.AddText(kPortNames[i], found.addresses.front());
          } else {
            devices.AddNull(kPortNames[i]);
            entry.AddText("reason", found.reason);
          }
          network.AddJson(kPortNames[i], entry.Text());
          // Taken from the target, not from the lookup, so the driver is named even when the host
          // did not resolve.
          drivers.AddText(kPortNames[i], posix::DriverName(port.target));
          // The general handling below would add the same port to ports, devices and drivers a
          // second time.
          continue;
        }
        if (port.origin == posix::PortPathOrigin::kRegistry) {
          ports.AddText(kPortNames[i], port.path);
        } else if (port.origin == posix::PortPathOrigin::kIdentity) {
          // For a port named by its printer, ports holds the identity as written and devices,
          // further down, the path found for it. Only such ports have a key in matches.
          ports.AddText(kPortNames[i], port.identity);
          matches.AddJson(kPortNames[i], MatchesJson(port));
        } else {
          // A port on its default path lands here as well: it shows null in ports but still has a
          // path in devices when its status is kOk.
          ports.AddNull(kPortNames[i]);
        }
        // Independent of the origin: this says whether the port can be opened, while the branches
        // above say how it was mapped.
        if (port.status == posix::PortPathStatus::kOk) {
          devices.AddText(kPortNames[i], port.path);
          drivers.AddText(kPortNames[i], posix::DriverName(port.target));
        } else {
          devices.AddNull(kPortNames[i]);
          drivers.AddNull(kPortNames[i]);
        }
      }
      // drivers: which driver reaches each port's device now (usblp, lp, libusb, ...).
      object.AddJson("ports", ports.Text())
          .AddJson("devices", devices.Text())
          .AddJson("matches", matches.Text())
          .AddJson("network", network.Text())
          .AddJson("drivers", drivers.Text())
          .AddJson("usb", UsbJson(view));
    }
    out = object.Text() + "\n";
  } else if (what == What::kPjl) {
    out = "pjl " + SwitchText(view.pjl) + "\n";
  } else if (what == What::kTzn) {
    out = "tzn " + SwitchText(view.tzn) + "\n";
  } else if (what == What::kStatusPoll) {
    out = "status-poll " + PollText(view.poll) + "\n";
  } else {
    out = "registry " + host::EscapeText(path) +
          (view.exists ? "\n" : " (missing: every switch off)\n");
    Table table;
    table.headers = {"SETTING", "VALUE"};
    table.rows.push_back({"pjl", SwitchText(view.pjl)});
    table.rows.push_back({"tzn", SwitchText(view.tzn)});
    table.rows.push_back({"status-poll", PollText(view.poll)});
    for (int i = 0; i < kPortCount; ++i) {
      std::string text = PortText(view.ports[i]);
      // Only a port mapped by identity names its driver here; the JSON form gives the driver of
      // every port whose status is kOk.
      if (view.ports[i].status == posix::PortPathStatus::kOk &&
          view.ports[i].origin == posix::PortPathOrigin::kIdentity) {
        text += " via " + std::string(posix::DriverName(view.ports[i].target));
      }
      table.rows.push_back({std::string(kPortNames[i]), text});
    }
    for (const ports::UsbPrinterView &p : view.usbPrinters) {
      table.rows.push_back({"usb " + host::EscapeText(p.usbPath), UsbLine(p)});
    }
    for (const std::string &problem : view.usbQuirks.problems) {
      table.rows.push_back({"usb-quirks", host::EscapeText(problem)});
    }
    out += RenderTable(table);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

// An edit that sets one value, accepted only when the module reads the new text as meant:
// the editor leaves the text unchanged for data it cannot store, and that must not pass
// as success.
RegistryEdit SetValue(const std::string &path, std::string_view key, std::string_view value,
                      std::string data, std::function<bool(const std::string &)> readsAsMeant) {
  // The lambda copies what it needs, as EditRegistryFile runs it after this function has returned.
  // key and value are copied as views only, so the characters behind them must outlive the edit;
  // the callers pass named constants and kPortNames entries.
  return [=](const std::string &current) -> host::Result<std::string> {
    std::string next = posix::SetRegistryValue(current, posix::MachineKeyPath(key), value, data);
    // The test looks at how the new text reads, not at whether it changed, so setting a value to
    // what it already holds succeeds.
    if (!readsAsMeant(next)) {
      return host::Error{host::ErrorKind::kFailed,
                         "cannot store " + std::string(value) + " in the registry file " + path};
    }
    return next;
  };
}

// For scripts, a change answers with the settings as the file now holds them.
int ShowStored(const GlobalOptions &global, const std::string &path, What what) {
  // Reads the file anew instead of reusing the edited text, so the answer shows what was really
  // stored.
  const host::Result<RegistryContent> content = ReadRegistry(path);
  if (!content) {
    return Fail(kExitFailed, content.error().message);
  }
  return Show(global, path, *content, what);
}

int Apply(const GlobalOptions &global, const std::string &path, const RegistryEdit &edit,
          What shown, const std::string &said) {
  // The edit comes before any output: when it fails, neither the JSON nor the line in `said` is
  // printed, so a script cannot mistake the failure for a change.
  if (const host::Result<void> edited = EditRegistryFile(path, edit); !edited) {
    return Fail(kExitFailed, edited.error().message);
  }
  if (global.json) {
    return ShowStored(global, path, shown);
  }
  std::printf("%s\n", said.c_str());
  return kExitOk;
}

}  // namespace

// Checks the arguments first, so that a usage error is reported before the registry file is read
// or edited. Then each setting either shows what is stored or hands an edit to Apply.
int RunConfig(const GlobalOptions &global, const ConfigOptions &options) {
  // Stays -1 unless a port was named. The kPort case below uses it as an index, which holds
  // because a name that does not parse has returned by then.
  int portIndex = -1;
  if (options.what == What::kPort) {
    portIndex = ParsePortName(options.port);
    if (portIndex < 0) {
      return Fail(kExitUsage, "bad port name '" + options.port + "' (use LPT1, LPT2 or LPT3)");
    }
    if (options.unset) {
      // Handled below: nothing to check.
    } else if (const std::string problem = PortValueProblem(options.path); !problem.empty()) {
      return Fail(kExitUsage, "bad port value '" + options.path + "': " + problem +
                                  " (a device path such as /dev/usb/lp0, a printer such "
                                  "as printer:MFG:ZQ;SN:0001, or a network printer such as "
                                  "socket://printer.example:9100)");
    }
  }
  // Empty means show the setting, engaged means store it. "off" gives an engaged 0, so it counts
  // as a change and must not be tested by its value.
  std::optional<std::uint32_t> pollSeconds;
  if (options.what == What::kStatusPoll && !options.state.empty()) {
    pollSeconds = PollSecondsFrom(options.state);
    if (!pollSeconds) {
      return Fail(kExitUsage, "bad status-poll value '" + host::EscapeText(options.state) +
                                  "' (seconds from " + std::to_string(kMinPoll.count()) + " to " +
                                  std::to_string(kMaxPoll.count()) + ", or off)");
    }
  }
  const std::string path = posix::RegistryPath();
  switch (options.what) {
    case What::kShow:
      return ShowStored(global, path, What::kShow);
    case What::kPjl:
    case What::kTzn: {
      if (options.state.empty()) {
        return ShowStored(global, path, options.what);
      }
      const std::string_view key = options.what == What::kPjl ? kPjlSwitchKey : kTznSwitchKey;
      // Only the exact word "on" switches on; any other state that is not empty takes the off
      // branch.
      const bool on = options.state == "on";
      // Judged by the same SwitchOn that Show uses, so a change is accepted only if a later
      // "config" would show it as asked.
      const auto readsAsMeant = [key, on](const std::string &text) {
        return SwitchOn(posix::MachineSetting(text, key, kSwitchValue)) == on;
      };
      const std::string said =
          std::string(options.what == What::kPjl ? "pjl" : "tzn") + (on ? " on" : " off");
      return Apply(global, path,
                   SetValue(path, key, kSwitchValue,
                            std::string(on ? kSwitchOnData : kSwitchOffData), readsAsMeant),
                   options.what, said);
    }
    case What::kStatusPoll: {
      if (!pollSeconds) {
        return ShowStored(global, path, What::kStatusPoll);
      }
      const std::uint32_t seconds = *pollSeconds;
      // Goes through PollInterval, not the raw dword, so a number that watch would adjust is
      // refused. PollSecondsFrom has let only numbers in its range through, plus 0 for off.
      const auto readsAsMeant = [seconds](const std::string &text) {
        return PollInterval(posix::MachineSetting(text, kWatchKey, kStatusPollValue)).count() ==
               seconds;
      };
      // Eight hex digits: 60 becomes dword:0000003c and 300 becomes dword:0000012c. Off is stored
      // as dword:00000000; the value is not removed.
      return Apply(global, path,
                   SetValue(path, kWatchKey, kStatusPollValue, fmt::format("dword:{:08x}", seconds),
                            readsAsMeant),
                   What::kStatusPoll,
                   seconds == 0 ? std::string("status-poll off")
                                : "status-poll " + std::to_string(seconds) + " s");
    }
    case What::kPort: {
      const std::string_view name = kPortNames[portIndex];
      if (options.unset) {
        // Success means that the port reads as default again, so unsetting a port that was never
        // mapped also succeeds. kRead is passed because the text is judged as the content of a
        // file that exists.
        const auto unmapped = [portIndex](const std::string &text) {
          return posix::PortPathIn(posix::RegistryFile::kRead, text, portIndex).origin ==
                 posix::PortPathOrigin::kDefault;
        };
        // The counterpart of SetValue for removing a value: compute the new text, check how it
        // reads, and only then return it.
        const RegistryEdit edit =
            [path, name, unmapped](const std::string &current) -> host::Result<std::string> {
          std::string next =
              posix::RemoveRegistryValue(current, posix::MachineKeyPath(kPortsKey), name);
          if (!unmapped(next)) {
            return host::Error{host::ErrorKind::kFailed, "cannot remove " + std::string(name) +
                                                             " from the registry file " + path};
          }
          return next;
        };
        // The default path in the message comes from asking for the port as if there were no
        // registry file, so the defaults are not repeated here.
        return Apply(global, path, edit, What::kShow,
                     std::string(name) + " unset: the default " +
                         host::EscapeText(
                             posix::PortPathIn(posix::RegistryFile::kMissing, "", portIndex).path) +
                         " again");
      }
      // The text as the user gave it, unquoted. The check compares against this form, while the
      // file gets the quoted one.
      const std::string device = options.path;
      const auto readsAsMeant = [portIndex, device](const std::string &text) {
        const posix::PortPath mapped =
            posix::PortPathIn(posix::RegistryFile::kRead, text, portIndex);
        // A network printer reads back as its host, port and device ID, not as the text.
        if (const auto *socket = std::get_if<ports::SocketTarget>(&mapped.target);
            socket != nullptr && mapped.origin == posix::PortPathOrigin::kRegistry) {
          // The text given is parsed as well, so that both sides are compared field by field.
          // Host, port and device ID must all agree; a text that does not parse as a network
          // printer fails the check.
          const ports::ParsedTarget meant = ports::ParseTarget(device);
          const auto *want = std::get_if<ports::SocketTarget>(&meant.target);
          return want != nullptr && want->host == socket->host && want->port == socket->port &&
                 want->deviceId == socket->deviceId;
        }
        // The other two forms do come back as written: a device path such as /dev/usb/lp0 in path,
        // a printer:... name in identity. For an identity, path is not compared, as it holds a
        // device and not the name.
        return (mapped.origin == posix::PortPathOrigin::kRegistry && mapped.path == device) ||
               (mapped.origin == posix::PortPathOrigin::kIdentity && mapped.identity == device);
      };
      return Apply(
          global, path,
          SetValue(path, kPortsKey, name, posix::QuoteRegistryString(device), readsAsMeant),
          What::kShow, std::string(name) + " " + host::EscapeText(device));
    }
  }
  // Each case above returns, so this is reached only for a value of `what` that the switch does
  // not list.
  return kExitOk;
}

}  // namespace tandril::cli
