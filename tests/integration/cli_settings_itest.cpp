// tandril config and the module read one registry file the same way: for each hand-edited
// file below, what `config --json` says of the switches and the port map is what the real
// module then does when it enumerates (which printer it finds on which port, and with which
// connection type), and both match what the file means.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fault_module.h"
#include "ports/registry_reader.h"
#include "posix/utf16_text.h"
#include "support/child_process.h"
#include "support/cli_run.h"

namespace tandril::clitest {
namespace {

using faulttest::Module;
using testsupport::Child;
using testsupport::Tell;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

// One printer per device, each answering to one switch (the third to both).
struct Printer {
  const char *model;
  bool pjl;
  bool tzn;
};
// The row number is the vprinter device number. The test builds each device's ID from its row and
// Registrations computes the expected result from the same row, so a changed row moves both sides
// together.
constexpr Printer kPrinters[3] = {
    {"Pjl One", true, false}, {"Tzn Two", false, true}, {"Both Three", true, true}};

// Ends in a backslash with no closing bracket: each use adds the opening bracket before it and the
// applet's key name and "]" after it.
constexpr const char *kApplets =
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\";
const std::string kPjlOn = std::string("[") + kApplets + "Tandril]\n\"Enumerate\"=dword:00000001\n";
const std::string kTznOn = std::string("[") + kApplets + "TZN]\n\"Enumerate\"=dword:00000001\n";
const std::string kBothOn = kPjlOn + kTznOn;
constexpr const char *kPorts = "[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n";

// What a file means: both switches, and per port the vprinter device it opens (0..2),
// kDefault for /dev/lpN, or kNone when the port opens nothing.
constexpr int kDefault = -1;
// Negative like kDefault, so that Registrations can skip both with one test and use what is left
// as an index into kPrinters.
constexpr int kNone = -2;
struct Meaning {
  bool pjl;
  bool tzn;
  // Indexed by port number less one: {kNone, 1, kDefault} means LPT1 opens nothing, LPT2 opens the
  // vprinter's lp1 and LPT3 falls back to /dev/lp2.
  std::array<int, 3> devices;
};

struct Case {
  const char *label;
  std::string text;  // {0}, {1}, {2} stand for the vprinter's devices lp0..lp2
  Meaning meaning;
  bool utf16 = false;  // written as UTF-16LE (the text is ASCII)
  // When false the test writes no file at all, and `text` is not used.
  bool exists = true;
};

// Widens char by char, which is right for ASCII only. The device paths are already filled in by
// then, so they must be ASCII too.
std::string AsciiToUtf16(const std::string &text) {
  return posixtest::Utf16(std::u16string(text.begin(), text.end()));
}

std::string Fill(std::string text, const VPrinterMount &printer) {
  for (int i = 0; i < 3; ++i) {
    const std::string mark = "{" + std::to_string(i) + "}";
    // Each search starts again from the front, so a mark used twice is replaced twice. A device
    // path that held the mark itself would keep this loop from ending.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), printer.DevicePath(i));
    }
  }
  return text;
}

// The hex bytes of `text` and a zero byte, as hex:... data.
std::string HexString(const std::string &text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "hex:";
  // The zero byte is added as a counted string, because a "\0" literal would add nothing. A zero
  // byte already inside `text` is kept too, which the embedded zero case needs.
  for (const char c : text + std::string(1, '\0')) {
    // A plain char may be negative, and its shifted value would then index outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    // "hex:" is 4 characters long, so only the first byte goes without a comma: "/d" becomes
    // hex:2f,64,00.
    out += std::string(out.size() > 4 ? "," : "") + kDigits[byte >> 4] + kDigits[byte & 15];
  }
  return out;
}

// The JSON value after "key": in `json` (a string without escapes, true, false or null).
std::optional<std::string> JsonValue(const std::string &json, const std::string &key,
                                     std::size_t from = 0) {
  // A plain text search, not a parser: the first match at or after `from` wins, whatever object it
  // sits in. A `from` of npos finds nothing.
  const std::size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  // The 3 covers the key's two quotes and the colon.
  const std::size_t begin = at + key.size() + 3;
  if (json.compare(begin, 1, "\"") == 0) {
    const std::size_t end = json.find('"', begin + 1);
    return json.substr(begin + 1, end - begin - 1);
  }
  // A bare value ends at the next comma or closing brace. The quotes are dropped in the branch
  // above, so a string "null" and a bare null look the same to the caller.
  return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

// What `config --json` says the file means.
Meaning ConfigMeaning(const CliRun &run, const VPrinterMount &printer) {
  // A missing key compares unequal to "true", so it reads as a switch that is off.
  Meaning meaning{JsonValue(run.out, "pjl") == "true", JsonValue(run.out, "tzn") == "true", {}};
  // The port lookups start here so that an LPTn key earlier in the output is not taken for the
  // map. Without a "devices" key each port reads as kNone.
  const std::size_t devices = run.out.find("\"devices\":");
  for (int port = 0; port < 3; ++port) {
    const std::optional<std::string> device =
        JsonValue(run.out, "LPT" + std::to_string(port + 1), devices);
    meaning.devices[port] = kNone;
    if (device && *device != "null") {
      // The default belongs to the port: LPT1 goes with /dev/lp0, so /dev/lp0 shown for LPT2 is
      // not a default and fails the check below.
      meaning.devices[port] = *device == "/dev/lp" + std::to_string(port) ? kDefault : kNone;
      for (int i = 0; i < 3; ++i) {
        if (*device == printer.DevicePath(i)) {
          meaning.devices[port] = i;
        }
      }
      // Without this, a path that is neither the default nor a vprinter device would pass for a
      // port that opens nothing.
      EXPECT_NE(meaning.devices[port], kNone) << "config names an unexpected device " << *device;
    }
  }
  return meaning;
}

// What an enumeration registers when the file means `meaning`: "LPTn model type" per port.
std::string Registrations(const Meaning &meaning) {
  std::string out;
  for (int port = 0; port < 3; ++port) {
    const int device = meaning.devices[port];
    if (device < 0) {
      continue;  // /dev/lpN does not exist on a test machine; kNone opens nothing
    }
    const Printer &p = kPrinters[device];
    // TZN wins when a printer answers to both switches, and the port gets one entry. With both on,
    // {0, 1, 2} gives "LPT1 Pjl One Tandril;LPT2 Tzn Two TZN;LPT3 Both Three TZN;". With TZN off,
    // LPT2 drops out and LPT3 becomes "Both Three Tandril".
    const bool tzn = p.tzn && meaning.tzn;
    if ((p.pjl && meaning.pjl) || tzn) {
      out += "LPT" + std::to_string(port + 1) + " " + p.model + (tzn ? " TZN;" : " Tandril;");
    }
  }
  return out;
}

// What the real module registers, enumerating once in a fresh process.
std::string ModuleRegistrations() {
  Child child([](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    (void)module.Enumerate();
    // Sorting by port gives the order Registrations writes in, whatever order the entries come in.
    // Lines are appended, so a port registered twice shows as a mismatch instead of being
    // overwritten.
    std::map<std::string, std::string> byPort;
    for (const faulttest::Entry &e : module.Entries()) {
      byPort[e.port] += e.port + " " + e.name + " " + e.type + ";";
    }
    std::string out;
    for (const auto &[port, line] : byPort) {
      out += line;
    }
    // The prefix tells a module that registered nothing from a child that never answered.
    Tell(toParent, "registered " + out);
    return 0;
  });
  const std::string heard = child.Hear();
  EXPECT_EQ(child.Wait(), 0);
  // 11 is the length of "registered ". The other text can equal no expected result, since those
  // are empty or begin with "LPT".
  return heard.rfind("registered ", 0) == 0 ? heard.substr(11) : "(no answer: " + heard + ")";
}

// The tests compare meanings through this text, so a failure prints both readings in words. It has
// to cover every field of Meaning, or a difference would go unseen.
std::string Describe(const Meaning &m) {
  std::string out =
      std::string("pjl ") + (m.pjl ? "on" : "off") + ", tzn " + (m.tzn ? "on" : "off");
  for (int port = 0; port < 3; ++port) {
    const int d = m.devices[port];
    out += ", LPT" + std::to_string(port + 1) + " " +
           (d == kDefault ? "default"
            : d == kNone  ? "none"
                          : "lp" + std::to_string(d));
  }
  return out;
}

TEST(ConfigAndModuleAgree, OnEveryHandEditedRegistryFile) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  for (int i = 0; i < 3; ++i) {
    const Printer &p = kPrinters[i];
    const std::string cmd = p.pjl && p.tzn ? "PJL,TZN" : p.pjl ? "PJL" : "TZN";
    ASSERT_TRUE(
        printer.SetDeviceId(i, std::string("MFG:Test;MDL:") + p.model + ";CMD:" + cmd + ";"));
  }
  const std::string all =
      std::string(kPorts) + "\"LPT1\"=\"{0}\"\n\"LPT2\"=\"{1}\"\n\"LPT3\"=\"{2}\"\n";
  // A port with no value means kDefault, while a value that is no usable path means kNone. In
  // "later lines win", LPT1 is deleted and falls back to kDefault, LPT2 goes from {1} to {0} and
  // keeps it past the line with the lone backslash, LPT3 stays 2, and deleting the TZN key turns
  // that switch off.
  const Case cases[] = {
      {"plain strings", kBothOn + all, {true, true, {0, 1, 2}}},
      {"a dword is no path",
       kBothOn + kPorts + "\"LPT1\"=dword:00000001\n\"LPT2\"=\"{1}\"\n",
       {true, true, {kNone, 1, kDefault}}},
      {"hex without a zero byte is no path",
       kBothOn + kPorts + "\"LPT1\"=hex:2f,64,65,76\n",
       {true, true, {kNone, kDefault, kDefault}}},
      {"relative and empty paths",
       kBothOn + kPorts + "\"LPT1\"=\"lp0\"\n\"LPT2\"=\"\"\n\"LPT3\"=\"{2}\"\n",
       {true, true, {kNone, kNone, 2}}},
      {"hex string with an embedded zero byte: cut there",
       kBothOn + kPorts +
           "\"LPT1\"=" + HexString(printer.DevicePath(0) + std::string(1, '\0') + "/junk") + "\n",
       {true, true, {0, kDefault, kDefault}}},
      {"a zero byte inside a quoted string: cut there",
       kBothOn + kPorts + "\"LPT2\"=\"{1}" + std::string(1, '\0') + "junk\"\n",
       {true, true, {kDefault, 1, kDefault}}},
      {"missing values: the lp nodes",
       kBothOn + kPorts + "\"LPT2\"=\"{1}\"\n",
       {true, true, {kDefault, 1, kDefault}}},
      {"odd letter case in keys and names",
       "[hkey_local_machine\\SOFTWARE\\veltrane\\zq kestrune\\applet manager\\APPLETS\\"
       "transport\\tandril]\n\"ENUMERATE\"=dword:1\n[HKEY_local_MACHINE\\software\\TANDRIL\\ports]"
       "\n"
       "\"lpt1\"=\"{0}\"\n\"Lpt3\"=\"{2}\"\n",
       {true, false, {0, kDefault, 2}}},
      {"devices swapped and shared",
       kBothOn + kPorts + "\"LPT1\"=\"{1}\"\n\"LPT2\"=\"{0}\"\n\"LPT3\"=\"{0}\"\n",
       {true, true, {1, 0, 0}}},
      {"later lines win, deletions count",
       kBothOn + all + kPorts + "\"LPT1\"=-\n\"LPT2\"=\"{0}\"\n\"LPT2\"=\"C:\\bad\"\n" +
           "[-HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\"
           "Transport\\TZN]\n",
       {true, false, {kDefault, 0, 2}}},
      {"the whole map deleted",
       kBothOn + all + "[-HKEY_LOCAL_MACHINE\\Software\\Tandril]\n",
       {true, true, {kDefault, kDefault, kDefault}}},
      {"switch data: a string \"1\" is off, one hex byte 1 is on",
       std::string("[") + kApplets + "Tandril]\n\"Enumerate\"=\"1\"\n[" + kApplets +
           "TZN]\n\"Enumerate\"=hex:01\n" + all,
       {false, true, {0, 1, 2}}},
      {"switch data: five bytes and the number 2 are off",
       std::string("[") + kApplets + "Tandril]\n\"Enumerate\"=hex:01,00,00,00,00\n[" + kApplets +
           "TZN]\n\"Enumerate\"=dword:00000002\n" + all,
       {false, false, {0, 1, 2}}},
      {"switch data: hex(4) with the number 1 is on",
       std::string("[") + kApplets + "Tandril]\n\"Enumerate\"=hex(4):01,00,00,00\n" + all,
       {true, false, {0, 1, 2}}},
      {"CRLF, comments, no header",
       "; hand-edited\r\n" + kPjlOn + "\r\n" + all,
       {true, false, {0, 1, 2}}},
      {"UTF-16LE",
       "Windows Registry Editor Version 5.00\r\n\r\n" + kBothOn + all,
       {true, true, {0, 1, 2}},
       true},
      {"no file at all", "", {false, false, {kDefault, kDefault, kDefault}}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // A new environment for each case: the one without a file relies on nothing being left from
    // the case before.
    TestEnvironment env;
    if (c.exists) {
      const std::string text = Fill(c.text, printer);
      // Fill has to come before the conversion, as the marks could not be found in UTF-16 text.
      WriteFile(env.registryPath(), c.utf16 ? AsciiToUtf16(text) : text);
    }
    const CliRun shown = RunCli({"--json", "config"});
    ASSERT_EQ(shown.exit, 0) << Describe(shown);
    const Meaning said = ConfigMeaning(shown, printer);
    EXPECT_EQ(Describe(said), Describe(c.meaning)) << "config misreads the file";
    // The module is held against what config said, not against c.meaning, so the two checks fail
    // separately: the first for a misread file, this one for a disagreement between the two
    // readers.
    EXPECT_EQ(ModuleRegistrations(), Registrations(said))
        << "the module does not do what config says; config says " << Describe(said);
  }
}

TEST(ConfigAndModuleAgree, AFileTheModuleCannotUseIsAnErrorForConfigAndNothingForTheModule) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  ASSERT_TRUE(printer.SetDeviceId(0, "MFG:Test;MDL:Pjl One;CMD:PJL;"));
  TestEnvironment env;
  env.WriteRegistry(true, true, &printer);
  // Shows that the printer is found with a good file, so the empty results below come from the
  // spoiled file.
  ASSERT_FALSE(ModuleRegistrations().empty());  // the good file works
  struct Spoil {
    const char *label;
    const char *says;
    void (*apply)(const std::string &path);
  };
  const Spoil spoils[] = {
      {"over the size limit", "larger than 1 MiB",
       [](const std::string &path) {
         // Appends the limit's worth of bytes to a file that already has text, which puts it over
         // the limit by the length of that text.
         std::ofstream(path, std::ios::app) << std::string(posix::kRegistryFileMaxBytes, ';');
       }},
      {"a directory", "not a regular file",
       [](const std::string &path) {
         // create_directory does not replace an existing file, so the good file has to go first.
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
  };
  for (const Spoil &s : spoils) {
    SCOPED_TRACE(s.label);
    TestEnvironment fresh;
    fresh.WriteRegistry(true, true, &printer);
    s.apply(fresh.registryPath());
    const CliRun shown = RunCli({"config"});
    EXPECT_EQ(shown.exit, 1) << Describe(shown);
    ExpectOneErrorLine(shown, s.label);
    EXPECT_THAT(shown.err, ::testing::HasSubstr(s.says));
    EXPECT_THAT(shown.err, ::testing::HasSubstr("the module reads no setting from it"));
    // Empty means the child answered and registered nothing. A child that failed to load the
    // module would give the "(no answer" text and fail here.
    EXPECT_EQ(ModuleRegistrations(), "");
  }
}

}  // namespace
}  // namespace tandril::clitest
