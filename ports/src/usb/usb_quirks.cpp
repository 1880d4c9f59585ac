/*
 * Turns quirk texts into tables, finds the entry for a device, and spells flags back as text. Both
 * table parsers share ParseEntries, which cuts the text into pieces and sends each through
 * ParseUsbQuirkEntry, then to Store or to the problem list. UsbQuirkNames writes the same words
 * ApplyFlag reads, so a new flag needs a change in both.
 */
#include "usb/usb_quirks.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tandril::posix {
namespace {

// Line ends are missing here because ParseEntries has already cut at them; "\r" is included so
// that lines ending in "\r\n" parse the same.
constexpr std::string_view kSpaces = " \t\r\v\f";
constexpr std::string_view kWriteSize = "write-size=";
// No printer needs transfers capped below one full-speed packet, nor above 16 MiB.
constexpr std::uint32_t kWriteSizeMin = 8;
// 1 << 24 is 16777216, the figure the message in ApplyFlag spells out; the two must change
// together.
constexpr std::uint32_t kWriteSizeMax = 1u << 24;

// Cuts the next word off the front of `text`: " a b" gives "a" and leaves " b". The word is a view
// into the caller's text, not a copy.
bool NextWord(std::string_view &text, std::string_view &word) {
  const std::size_t begin = text.find_first_not_of(kSpaces);
  if (begin == std::string_view::npos) {
    return false;
  }
  text.remove_prefix(begin);
  const std::size_t end = std::min(text.find_first_of(kSpaces), text.size());
  word = text.substr(0, end);
  text.remove_prefix(end);
  return true;
}

// Exactly four digits, in either case: "04F9" passes; "4f9" fails on length and "04g9" because
// parsing stops before the end.
bool ParseHex16(std::string_view text, std::uint16_t &value) {
  if (text.size() != 4) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc() && end == text.data() + text.size();
}

// The vendor may already be written when the product fails, so on false the caller must drop the
// entry.
bool ParseId(std::string_view word, UsbQuirkEntry &entry) {
  const std::size_t colon = word.find(':');
  return colon != std::string_view::npos && ParseHex16(word.substr(0, colon), entry.vendor) &&
         ParseHex16(word.substr(colon + 1), entry.product);
}

// Ten digits are enough for the largest 32-bit value, 4294967295. A ten-digit number above it is
// caught by from_chars as out of range.
bool ParseDecimal(std::string_view text, std::uint32_t &value) {
  if (text.empty() || text.size() > 10) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return error == std::errc() && end == text.data() + text.size();
}

// Applies one flag word; false with `problem` set when it is not one.
bool ApplyFlag(std::string_view word, UsbQuirks &quirks, bool &sawNone, std::string &problem) {
  // Flags are only ever switched on, so repeating one changes nothing; of several write-size words
  // the last counts.
  if (word == "unidirectional") {
    quirks.unidirectional = true;
  } else if (word == "no-reattach") {
    quirks.noReattach = true;
  } else if (word == "delay-close") {
    quirks.delayClose = true;
  } else if (word == "soft-reset") {
    quirks.softReset = true;
  } else if (word == "no-device-id") {
    quirks.noDeviceId = true;
  } else if (word == "none") {
    sawNone = true;
  } else if (word.starts_with(kWriteSize)) {
    std::uint32_t cap = 0;
    // The lower bound also refuses 0, which UsbQuirks keeps for "no cap". "write-size=4096" is
    // taken; "write-size=7" and a bare "write-size=" are problems.
    if (!ParseDecimal(word.substr(kWriteSize.size()), cap) || cap < kWriteSizeMin ||
        cap > kWriteSizeMax) {
      problem = "write-size wants a byte count from 8 to 16777216: " + std::string(word);
      return false;
    }
    quirks.writeSizeCap = cap;
  } else {
    problem = "unknown flag " + std::string(word);
    return false;
  }
  return true;
}

void Store(UsbQuirkTable &table, const UsbQuirkEntry &entry) {
  const auto same =
      std::find_if(table.entries.begin(), table.entries.end(), [&entry](const UsbQuirkEntry &e) {
        return e.vendor == entry.vendor && e.product == entry.product;
      });
  // Replacing in place keeps one entry per id, at the position where the id first appeared.
  if (same != table.entries.end()) {
    *same = entry;
  } else {
    table.entries.push_back(entry);
  }
}

// Parses `text` split at any of `separators`; `#` comments run to the end of a line.
UsbQuirkTable ParseEntries(std::string_view text, std::string_view separators) {
  UsbQuirkTable table;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of(separators), text.size());
    std::string_view entry = text.substr(0, end);
    // The last piece has no separator after it, so end + 1 would pass the end of the text; the min
    // stops there.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Blank and comment-only pieces are counted too, so the number matches what a person counts in
    // the source.
    ++number;
    entry = entry.substr(0, std::min(entry.find('#'), entry.size()));
    std::string problem;
    if (const auto parsed = ParseUsbQuirkEntry(entry, problem)) {
      Store(table, *parsed);
    } else if (!problem.empty()) {
      // An empty problem means a blank piece, which is skipped silently.
      table.problems.push_back({number, problem});
    }
  }
  return table;
}

}  // namespace

std::optional<UsbQuirkEntry> ParseUsbQuirkEntry(std::string_view text, std::string &problem) {
  problem.clear();
  std::string_view word;
  if (!NextWord(text, word)) {
    return std::nullopt;
  }
  UsbQuirkEntry entry;
  if (!ParseId(word, entry)) {
    problem = "not a vendor:product id in hex: " + std::string(word);
    return std::nullopt;
  }
  bool sawNone = false;
  bool sawFlag = false;
  while (NextWord(text, word)) {
    if (!ApplyFlag(word, entry.quirks, sawNone, problem)) {
      return std::nullopt;
    }
    sawFlag = true;
  }
  // An id alone is refused: clearing a device's quirks has to be said with "none".
  if (!sawFlag) {
    problem = "no flags for " + FormatUsbId(entry.vendor, entry.product) + " (none for none)";
    return std::nullopt;
  }
  // "none" leaves the quirks at their defaults, so any difference means another flag was given as
  // well. "none none" passes; "none soft-reset" does not.
  if (sawNone && !(entry.quirks == UsbQuirks{})) {
    problem = "none with other flags for " + FormatUsbId(entry.vendor, entry.product);
    return std::nullopt;
  }
  return entry;
}

// Only line ends separate here; a ";" in the file is an ordinary character of a word.
UsbQuirkTable ParseUsbQuirksFile(std::string_view text) {
  return ParseEntries(text, "\n");
}

UsbQuirkTable ParseUsbQuirksSetting(std::string_view text) {
  return ParseEntries(text, ";\n");
}

AppliedUsbQuirks LookupUsbQuirks(std::span<const UsbQuirkEntry> file,
                                 std::span<const UsbQuirkEntry> settings, std::uint16_t vendor,
                                 std::uint16_t product) {
  const auto find = [vendor, product](std::span<const UsbQuirkEntry> entries) {
    // The last entry for an id counts, as in the parsed tables.
    const auto found =
        std::find_if(entries.rbegin(), entries.rend(), [vendor, product](const UsbQuirkEntry &e) {
          return e.vendor == vendor && e.product == product;
        });
    return found == entries.rend() ? nullptr : &*found;
  };
  // Entries are not merged: with "unidirectional" in the file and "delay-close" in the settings,
  // only delay-close applies. A settings entry of "none" is still found, so the file is not
  // consulted.
  if (const UsbQuirkEntry *entry = find(settings)) {
    return {UsbQuirkSource::kSettings, entry->quirks};
  }
  if (const UsbQuirkEntry *entry = find(file)) {
    return {UsbQuirkSource::kFile, entry->quirks};
  }
  return {};
}

std::vector<std::string> UsbQuirkNames(const UsbQuirks &quirks) {
  std::vector<std::string> names;
  if (quirks.unidirectional) {
    names.emplace_back("unidirectional");
  }
  if (quirks.noReattach) {
    names.emplace_back("no-reattach");
  }
  if (quirks.delayClose) {
    names.emplace_back("delay-close");
  }
  if (quirks.softReset) {
    names.emplace_back("soft-reset");
  }
  if (quirks.noDeviceId) {
    names.emplace_back("no-device-id");
  }
  if (quirks.writeSizeCap != 0) {
    names.push_back(std::string(kWriteSize) + std::to_string(quirks.writeSizeCap));
  }
  return names;
}

// The result can follow an id in an entry and parse back to the same quirks, "none" included.
std::string FormatUsbQuirks(const UsbQuirks &quirks) {
  std::string text;
  for (const std::string &name : UsbQuirkNames(quirks)) {
    if (!text.empty()) {
      text += ' ';
    }
    text += name;
  }
  return text.empty() ? "none" : text;
}

std::string FormatUsbId(std::uint16_t vendor, std::uint16_t product) {
  // Four digits, a colon, four digits and the closing null make exactly 10; a 16-bit value never
  // needs more than four hex digits.
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
  return text;
}

}  // namespace tandril::posix
