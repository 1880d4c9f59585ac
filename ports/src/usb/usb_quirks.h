// Per-model handling of USB printers, as data: the shipped quirks file and the entries the
// settings add or override. Pure functions over texts: nothing here reads a file.
//
// A line is "VVVV:PPPP FLAG..." (vendor and product id in hex), "#" starts a comment, blank
// lines are skipped. Flags: unidirectional (never read, even from a 7/1/2 interface),
// no-reattach (leave the interface to no kernel driver at close), delay-close (a pause
// before the interface is let go), soft-reset (SOFT_RESET at every open), no-device-id
// (never ask for the device ID: build it from the string descriptors), write-size=N (no bulk
// transfer larger than N bytes), and none (no quirks: an override that clears an entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::posix {

inline constexpr const char *kDefaultUsbQuirksPath = "/usr/share/tandril/usb-quirks";
// The settings value that adds to and overrides the file: entries in the file's syntax,
// separated by ";" or line ends.
inline constexpr std::string_view kUsbQuirksKey = "Software\\Tandril";
inline constexpr std::string_view kUsbQuirksValue = "UsbQuirks";
// How long delay-close waits before the interface is released.
inline constexpr std::uint32_t kDelayCloseMs = 1000;

struct UsbQuirks {
  bool unidirectional = false;
  bool noReattach = false;
  bool delayClose = false;
  bool softReset = false;
  bool noDeviceId = false;
  std::uint32_t writeSizeCap = 0;  // 0: none

  friend bool operator==(const UsbQuirks &, const UsbQuirks &) = default;
};

struct UsbQuirkEntry {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  UsbQuirks quirks;
};

struct UsbQuirkProblem {
  std::size_t line = 0;  // 1-based line of the file, or entry of the settings value
  std::string text;      // what is wrong, for a person
};

struct UsbQuirkTable {
  std::vector<UsbQuirkEntry> entries;  // at most one per vendor:product, the last one given
  std::vector<UsbQuirkProblem> problems;
};

// Parses one entry ("04f9:000d unidirectional write-size=4096"), comments already removed.
// Empty or blank: nullopt with `problem` empty. Malformed: nullopt with `problem` set; the
// entry is skipped, never half taken.
[[nodiscard]] std::optional<UsbQuirkEntry> ParseUsbQuirkEntry(std::string_view text,
                                                              std::string &problem);

// The quirks file's text: each line one entry; a malformed line is reported and skipped,
// the rest still count. A later line for the same vendor:product replaces an earlier one.
[[nodiscard]] UsbQuirkTable ParseUsbQuirksFile(std::string_view text);

// The settings value's text: entries separated by ";" or line ends.
[[nodiscard]] UsbQuirkTable ParseUsbQuirksSetting(std::string_view text);

enum class UsbQuirkSource { kNone, kFile, kSettings };

struct AppliedUsbQuirks {
  UsbQuirkSource source = UsbQuirkSource::kNone;
  UsbQuirks quirks;
};

// The quirks for one device: the settings' entry for exactly that vendor:product when there
// is one (it replaces the file's whole), else the file's, else none.
[[nodiscard]] AppliedUsbQuirks LookupUsbQuirks(std::span<const UsbQuirkEntry> file,
                                               std::span<const UsbQuirkEntry> settings,
                                               std::uint16_t vendor, std::uint16_t product);

// The flags as the file spells them, space-separated ("none" for no quirks).
[[nodiscard]] std::string FormatUsbQuirks(const UsbQuirks &quirks);

// The flags one by one, for JSON lists ("write-size=4096" for the cap).
[[nodiscard]] std::vector<std::string> UsbQuirkNames(const UsbQuirks &quirks);

// "VVVV:PPPP", lower-case hex.
[[nodiscard]] std::string FormatUsbId(std::uint16_t vendor, std::uint16_t product);

}  // namespace tandril::posix
