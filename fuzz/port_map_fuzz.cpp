// The port map's values: a port resolves to the one device its value names, or to none, and
// never to a path the value did not name or a printer the identity does not match.
//
// Each input is used twice. As raw text it is a registry file: whatever a port resolves to
// is an absolute path that fits, and a Ports section appended after any text names its port
// from then on, leaving the others as they were. As a recipe it attaches printers to a fake
// kernel tree (printer_tree.h) and writes a registry file line by line (sections of the key
// in any letter case, its subkeys and neighbours, deletions, comments, malformed lines,
// values as strings, hex, dwords, deletions and printer identities, in UTF-8 or UTF-16)
// while keeping track of what each port's value is: the port must resolve to exactly that,
// an identity to the one printer that has every term of it.
#include <limits.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/port_names.h"
#include "ports/port_map.h"
#include "printer_tree.h"
#include "recipe.h"
#include "settings/registry_encoding.h"

namespace {

using tandril::fuzz::AnyCase;
using tandril::fuzz::Recipe;

using tandril::kPortCount;
using tandril::fuzz::KnownIdentity;
using tandril::fuzz::KnownPrinter;
using tandril::fuzz::PrinterTree;
using tandril::posix::KernelRoots;
using tandril::posix::PortPath;
using tandril::posix::PortPathIn;
using tandril::posix::PortPathOrigin;
using tandril::posix::PortPathStatus;
using tandril::posix::RegistryFile;

[[noreturn]] void Finding(const char *what, std::string_view text, int index,
                          const PortPath &port) {
  std::fprintf(stderr,
               "port_map_fuzz: %s\n  port: %d\n  resolved: status %d origin %d path %s\n"
               "  file (%zu bytes): %.*s\n",
               what, index, static_cast<int>(port.status), static_cast<int>(port.origin),
               port.path.c_str(), text.size(), static_cast<int>(text.size()), text.data());
  std::abort();
}

std::string DefaultNode(int index) {
  return "/dev/lp" + std::to_string(index);
}

// Kernel trees with no printers in them: raw text resolves identities against nothing.
const KernelRoots kNowhere{"/nonexistent-tandril/sys", "/nonexistent-tandril/proc",
                           "/nonexistent-tandril/dev"};

// What any resolution must be: a refusal with no path; a path the value named, absolute,
// that fits, with no zero byte; the driver's own node; or a node inside the dev tree.
void CheckShape(std::string_view text, int index, const PortPath &port, const KernelRoots &roots) {
  const bool identity = port.origin == PortPathOrigin::kIdentity;
  if (port.status != PortPathStatus::kOk) {
    const bool named =
        port.origin == PortPathOrigin::kRegistry || port.origin == PortPathOrigin::kDefault;
    const bool unresolved =
        port.status == PortPathStatus::kNoMatch || port.status == PortPathStatus::kAmbiguous;
    if (!port.path.empty() || named || unresolved != identity ||
        (port.status == PortPathStatus::kAmbiguous) != (port.matches.size() > 1)) {
      Finding("a port that resolves to nothing says so wrongly", text, index, port);
    }
    return;
  }
  if (port.origin == PortPathOrigin::kDefault
          ? port.path != DefaultNode(index)
          : port.origin != PortPathOrigin::kRegistry && !identity) {
    Finding("a resolved port says the wrong origin", text, index, port);
  }
  if (port.path.empty() || port.path.front() != '/' || port.path.size() >= PATH_MAX ||
      port.path.find('\0') != std::string::npos) {
    Finding("a resolved port is no usable path", text, index, port);
  }
  if (identity && (!port.path.starts_with(roots.dev + "/") ||
                   port.path.find("/../") != std::string::npos || port.path.ends_with("/.."))) {
    Finding("an identity resolves outside the dev tree", text, index, port);
  }
}

void CheckRaw(std::string_view text) {
  std::array<PortPath, kPortCount> before;
  for (int i = 0; i < kPortCount; ++i) {
    before[i] = PortPathIn(RegistryFile::kRead, text, i, kNowhere);
    CheckShape(text, i, before[i], kNowhere);
  }
  if (tandril::posix::registry::HasUtf16Bom(text)) {
    return;  // an appended narrow section would be no UTF-16
  }
  // Whatever came before, a section of the key at the end names the port.
  const int named = static_cast<int>(text.size() % kPortCount);
  const std::string path = "/dev/appended" + std::to_string(named);
  std::string appended(text);
  appended += "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n\"";
  appended += tandril::kPortNames[named];
  appended += "\"=\"" + path + "\"\n";
  for (int i = 0; i < kPortCount; ++i) {
    const PortPath after = PortPathIn(RegistryFile::kRead, appended, i, kNowhere);
    const bool same =
        i == named ? after.status == PortPathStatus::kOk && after.path == path &&
                         after.origin == PortPathOrigin::kRegistry
                   : after.status == before[i].status && after.path == before[i].path &&
                         after.origin == before[i].origin && after.identity == before[i].identity;
    if (!same) {
      Finding(i == named ? "an appended value does not name its port"
                         : "an appended value changed another port",
              appended, i, after);
    }
  }
}

// --- a registry file written from the input ---------------------------------------------

constexpr std::string_view kPortsPath = "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports";

// The keys a section may open, and what opening or deleting it does to the port map.
struct KeyChoice {
  std::string_view path;
  bool isPorts;       // its values are the port map
  bool deletesPorts;  // deleting it deletes the port map
};
constexpr KeyChoice kKeys[] = {
    {kPortsPath, true, true},
    {"HKEY_LOCAL_MACHINE\\Software\\Tandril", false, true},
    {"HKEY_LOCAL_MACHINE", false, true},
    {"HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports\\Sub", false, false},
    {"HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports2", false, false},
    {"HKEY_CURRENT_USER\\Software\\Tandril\\Ports", false, false},
};

// Bytes a path may hold: what string escapes touch, blanks, a zero byte, UTF-8 and one
// byte that is no UTF-8 (left out of UTF-16 files, which hold text only).
constexpr std::string_view kPathBytes[] = {"/",        "/",
                                           "/",        "dev",
                                           "usb",      "lp0",
                                           "a",        "\\",
                                           "\"",       " ",
                                           "\t",       "=",
                                           ";",        "[",
                                           "]",        std::string_view("\0", 1),
                                           "\xC3\xA9", "\xE2\x82\xAC",
                                           "\xFF"};

// What a port's value is known to be.
struct Expected {
  std::string bytes;  // what the value holds
  bool number = false;
  std::optional<KnownIdentity> identity;  // an identity written as a string
};

struct Writer {
  std::string text;
  bool inPorts = false;
  std::array<std::optional<Expected>, kPortCount> value;  // none when absent
  bool utf16 = false;

  void Line(Recipe &recipe, std::string_view line) {
    static constexpr std::string_view kIndent[] = {"", "", " ", "\t"};
    text += kIndent[recipe.Below(std::size(kIndent))];
    text += line;
    text += recipe.Flip() ? "\r\n" : "\n";
  }
};

std::string Hex(std::string_view bytes, Recipe &recipe) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out += recipe.Below(8) == 0 ? ",\\\n  " : ",";  // a continuation line now and then
    }
    out += kDigits[static_cast<std::uint8_t>(bytes[i]) >> 4];
    out += kDigits[static_cast<std::uint8_t>(bytes[i]) & 15];
  }
  return out;
}

// A path of the recipe's, or a long one on either side of the limit.
std::string MakePath(Recipe &recipe, bool utf16) {
  const std::size_t pick = recipe.Below(32);
  if (pick == 0) {
    return "/" + std::string(PATH_MAX - 2 + recipe.Below(2), 'p');
  }
  std::string path = recipe.Below(6) == 0 ? "" : "/";
  for (std::size_t n = recipe.Below(10); n > 0; --n) {
    const std::string_view piece = kPathBytes[recipe.Below(std::size(kPathBytes))];
    if (!(utf16 && piece == "\xFF")) {
      path += piece;
    }
  }
  return path;
}

std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

void WriteValue(Writer &w, Recipe &recipe) {
  const std::size_t port = recipe.Below(kPortCount + 1);
  std::string name = port < kPortCount ? AnyCase(recipe, tandril::kPortNames[port])
                                       : std::string(recipe.Flip() ? "LPT4" : "LPT");
  const std::string head = "\"" + name + "\"" + (recipe.Flip() ? "=" : " = ");
  std::optional<std::optional<Expected>> becomes;  // set when the line changes the value
  switch (recipe.Below(11)) {
    case 0:
    case 1:
    case 2: {
      const std::string path = MakePath(recipe, w.utf16);
      w.Line(recipe, head + Quoted(path));
      becomes = Expected{path + std::string(1, '\0'), false, std::nullopt};
      break;
    }
    case 3: {
      std::string bytes = MakePath(recipe, w.utf16);
      if (recipe.Flip()) {
        bytes += std::string(1, '\0');
      }
      w.Line(recipe, head + (recipe.Flip() ? "hex:" : "hex(2):") + Hex(bytes, recipe));
      becomes = Expected{bytes, false, std::nullopt};
      break;
    }
    case 4: {
      // A number names no path, whatever its bytes.
      static constexpr std::string_view kNumbers[] = {"00000001", "0000002f", "0000612f", "0",
                                                      "2f2f2f2f"};
      w.Line(recipe, head + "dword:" + std::string(kNumbers[recipe.Below(std::size(kNumbers))]));
      becomes = Expected{{}, true, std::nullopt};
      break;
    }
    case 5:
      w.Line(recipe, head + "-");
      becomes = std::optional<Expected>();
      break;
    case 6:
    case 7: {
      KnownIdentity known;
      w.Line(recipe, head + Quoted(PrinterTree::WriteIdentity(recipe, known)));
      becomes = Expected{{}, false, known};
      break;
    }
    default: {
      // Lines that must change nothing: malformed data, comments, blank lines.
      static constexpr std::string_view kIdle[] = {"=\"/dev/open",     "=\"/dev/bad\\escape\"",
                                                   "=dword:123456789", "=hex:2f,zz",
                                                   "=hex:2f,\\",       "=nothing"};
      const std::size_t idle = recipe.Below(std::size(kIdle) + 2);
      if (idle == std::size(kIdle)) {
        w.Line(recipe, ";\"" + name + "\"=\"/dev/comment\"");
      } else if (idle == std::size(kIdle) + 1) {
        w.Line(recipe, "");
      } else {
        w.Line(recipe, "\"" + name + "\"" + std::string(kIdle[idle]));
        if (idle == 4) {
          w.Line(recipe, "[HKEY_LOCAL_MACHINE\\Software\\Other]");  // ends the cut value
          w.inPorts = false;
        }
      }
    }
  }
  if (becomes && w.inPorts && port < kPortCount) {
    w.value[port] = *becomes;
  }
}

void WriteSection(Writer &w, Recipe &recipe) {
  const KeyChoice &key = kKeys[recipe.Below(std::size(kKeys))];
  switch (recipe.Below(8)) {
    case 0:
      w.Line(recipe, "[-" + AnyCase(recipe, key.path) + "]");
      if (key.deletesPorts) {
        w.value = {};
      }
      w.inPorts = false;
      break;
    case 1:
      w.Line(recipe, "[" + AnyCase(recipe, key.path));  // no section: ends the one before
      w.inPorts = false;
      break;
    default:
      w.Line(recipe, "[" + AnyCase(recipe, key.path) + "]" + (recipe.Flip() ? "  " : ""));
      w.inPorts = key.isPorts;
  }
}

// The port as the identity it names resolves: to the one printer that has it, else to
// none, and never to a printer that lacks a term of it.
void CheckIdentity(std::string_view text, int index, const PortPath &port,
                   const KnownIdentity &identity, const std::vector<KnownPrinter> &printers) {
  if (!identity.valid) {
    if (port.status != PortPathStatus::kInvalid || port.origin != PortPathOrigin::kBadIdentity) {
      Finding("a flawed identity is not refused", text, index, port);
    }
    return;
  }
  std::vector<std::string> nodes;
  for (const KnownPrinter &printer : printers) {
    if (Matches(identity, printer)) {
      nodes.push_back(printer.node);
    }
  }
  std::sort(nodes.begin(), nodes.end());
  const bool right =
      port.origin == PortPathOrigin::kIdentity &&
      (nodes.empty()       ? port.status == PortPathStatus::kNoMatch
       : nodes.size() == 1 ? port.status == PortPathStatus::kOk && port.path == nodes.front()
                           : port.status == PortPathStatus::kAmbiguous && port.matches == nodes);
  if (!right) {
    Finding(nodes.empty()       ? "an identity no printer has resolves"
            : nodes.size() == 1 ? "an identity does not resolve to the one printer that has it"
                                : "an identity several printers have is not ambiguous",
            text, index, port);
  }
}

void CheckWritten(std::span<const std::uint8_t> bytes) {
  static PrinterTree tree;
  Recipe recipe(bytes);
  const bool attached = recipe.Flip();
  if (attached) {
    tree.Build(recipe);
  }
  const KernelRoots &roots = attached ? tree.roots() : kNowhere;
  const std::vector<KnownPrinter> none;
  const std::vector<KnownPrinter> &printers = attached ? tree.printers() : none;
  Writer w;
  const std::size_t form = recipe.Below(4);  // plain, UTF-8 mark, UTF-16, no header
  w.utf16 = form == 2;
  if (form != 3) {
    w.Line(recipe, recipe.Flip() ? "Windows Registry Editor Version 5.00" : "REGEDIT4");
  }
  for (std::size_t lines = 0; lines < 24 && !recipe.Done(); ++lines) {
    if (recipe.Below(4) == 0) {
      WriteSection(w, recipe);
    } else {
      WriteValue(w, recipe);
    }
  }
  std::string file = w.text;
  if (form == 1) {
    file = "\xEF\xBB\xBF" + file;
  } else if (form == 2) {
    file = tandril::posix::registry::NarrowToUtf16(file);
  }
  for (int i = 0; i < kPortCount; ++i) {
    const PortPath port = PortPathIn(RegistryFile::kRead, file, i, roots);
    CheckShape(file, i, port, roots);
    if (!w.value[i]) {
      if (port.origin != PortPathOrigin::kDefault) {
        Finding("a port with no value is not the driver's node", w.text, i, port);
      }
      continue;
    }
    const Expected &value = *w.value[i];
    if (value.identity) {
      CheckIdentity(w.text, i, port, *value.identity, printers);
      continue;
    }
    const std::string named = value.bytes.substr(0, value.bytes.find('\0'));
    const bool usable = !value.number && value.bytes.find('\0') != std::string::npos &&
                        !named.empty() && named.front() == '/' && named.size() < PATH_MAX;
    if (usable ? port.status != PortPathStatus::kOk || port.path != named
               : port.status != PortPathStatus::kInvalid) {
      Finding(usable ? "a port does not resolve to the path its value names"
                     : "a port whose value is no usable path resolves",
              w.text, i, port);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  CheckRaw({reinterpret_cast<const char *>(data), size});
  CheckWritten({data, size});
  return 0;
}
