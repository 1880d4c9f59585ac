/*
 * Edits registry export text in memory: sets or removes one value and leaves the other lines as
 * they were. UTF-16 files are turned into UTF-8, edited and turned back, so the editing code knows
 * one form only. SurveyText finds where the value or its section stands, and SetInText and
 * RemoveFromText cut and join the text at those offsets. What is to be written is first scanned
 * back with the reader's own functions, and refused if it would not read as the same thing.
 */
#include "ports/registry_edit.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "settings/registry_encoding.h"
#include "settings/registry_syntax.h"

namespace tandril::posix {
namespace {

using namespace registry;

constexpr std::string_view kNarrowHeader = "REGEDIT4";
constexpr std::string_view kUtf16Header = "Windows Registry Editor Version 5.00";

// Both parts are fallbacks: the header is written only into a text without any lines, and the line
// end is used only when the text has none to copy.
struct Style {
  std::string_view header;
  std::string_view defaultEol;
};
constexpr Style kNarrowStyle{kNarrowHeader, "\n"};
constexpr Style kUtf16Style{kUtf16Header, "\r\n"};

bool HasControl(std::string_view s) {
  for (const char c : s) {
    // Compared as unsigned: where char is signed, the bytes of a UTF-8 letter are negative and
    // would pass for control characters.
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

// A backslash before each backslash and quote, then quotes around it all: C:\a becomes "C:\\a".
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string SectionLine(std::string_view keyPath) {
  return "[" + std::string(keyPath) + "]";
}

// An empty name stands for the key's default value, written as @ without quotes. `data` goes in as
// it is, so it must already be in file syntax.
std::string ValueLine(std::string_view valueName, std::string_view data) {
  return (valueName.empty() ? std::string("@") : Escaped(valueName)) + "=" + std::string(data);
}

// Takes the first line end as the text's own, so added lines look like the rest. In a file with
// mixed ends, the first one decides.
std::string_view LineEnd(std::string_view text, const Style &style) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) {
    return style.defaultEol;
  }
  return (lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
}

// Where the value lives in `text`, counting only what follows the last deletion of its key.
struct Survey {
  std::vector<Line> values;        // the value's lines, in order
  std::optional<Line> sectionEnd;  // last value or other line of the key's last section
};

Survey SurveyText(std::string_view text, std::string_view keyPath, std::string_view valueName) {
  Survey survey;
  // The scope carries the current key from line to line, so every line has to go through Step, in
  // order, whether or not it matters here.
  KeyScope scope(keyPath);
  for (std::size_t pos = FirstLine(text); pos < text.size();) {
    const Line line = ScanLine(text, pos);
    pos = line.next;
    // What stood before the key's deletion no longer has effect. A value added up there would be
    // deleted again on reading, so those places are forgotten.
    if (scope.Step(line)) {
      survey.values.clear();
      survey.sectionEnd.reset();
    }
    const bool ofTheSection = line.kind == LineKind::kSection || line.kind == LineKind::kValue ||
                              line.kind == LineKind::kOther;
    // Lines of other kinds do not move the end, so a new value goes right after the section's last
    // entry and not below what trails it.
    if (scope.inKey() && ofTheSection) {
      survey.sectionEnd = line;
    }
    if (scope.inKey() && line.kind == LineKind::kValue && NameMatches(line.name, valueName)) {
      survey.values.push_back(line);
    }
  }
  return survey;
}

std::string SetInText(std::string_view text, std::string_view keyPath, std::string_view valueName,
                      std::string_view data, const Style &style) {
  const std::string_view eol = LineEnd(text, style);
  const Survey survey = SurveyText(text, keyPath, valueName);
  std::string out;
  if (!survey.values.empty()) {
    // Keep the line's own spelling of the name; the data, continuations and all, is new.
    const Line &line = survey.values.back();
    out.append(text.substr(0, line.dataBegin)).append(data).append(text.substr(line.end));
    return out;
  }
  const std::string value = ValueLine(valueName, data);
  if (survey.sectionEnd) {
    const Line &last = *survey.sectionEnd;
    // `next` is past the line end, so the byte before it tells whether the line had one. If it
    // did, the value goes in as a full line of its own.
    if (text[last.next - 1] == '\n') {
      out.append(text.substr(0, last.next)).append(value).append(eol);
      out.append(text.substr(last.next));
    } else {  // the last line of the text, without a line end
      out.append(text.substr(0, last.end)).append(eol).append(value);
      out.append(text.substr(last.end));
    }
    return out;
  }
  const std::string section = SectionLine(keyPath);
  const std::size_t first = FirstLine(text);
  // Nothing to scan, so the text becomes a new file. An empty narrow one gets REGEDIT4, a blank
  // line, the section line and the value line.
  if (first == text.size()) {
    out.append(text).append(style.header).append(eol).append(eol);
    out.append(section).append(eol).append(value).append(eol);
  } else if (text.back() == '\n') {
    out.append(text).append(eol).append(section).append(eol).append(value).append(eol);
  } else {  // no line end at the end: keep it so, after the new section
    // A lone "\r" at the end is held back and put after the new value, so the old text's ending is
    // still the ending.
    const std::size_t tail = text.back() == '\r' ? text.size() - 1 : text.size();
    out.append(text.substr(0, tail)).append(eol).append(eol).append(section).append(eol);
    out.append(value).append(text.substr(tail));
  }
  return out;
}

std::string RemoveFromText(std::string_view text, std::string_view keyPath,
                           std::string_view valueName) {
  const Survey survey = SurveyText(text, keyPath, valueName);
  std::string out;
  std::size_t kept = 0;
  // Copies the text between the value's lines and skips each from its beginning to the start of
  // the next line. All duplicates must go: if only the last were removed, an earlier one would
  // take effect again.
  for (const Line &line : survey.values) {
    out.append(text.substr(kept, line.begin - kept));
    kept = line.next;
  }
  out.append(text.substr(kept));
  return out;
}

}  // namespace

std::string RemoveRegistryValue(std::string_view fileText, std::string_view keyPath,
                                std::string_view valueName) {
  if (!HasUtf16Bom(fileText)) {
    return RemoveFromText(fileText, keyPath, valueName);
  }
  std::string out = NarrowToUtf16(RemoveFromText(Utf16ToNarrow(fileText), keyPath, valueName));
  // The conversion drops an odd last byte, so it is put back for the file to keep it.
  if (fileText.size() % 2 != 0) {
    out += fileText.back();
  }
  return out;
}

// Control characters are refused first, as a line break in any part could add lines of its own to
// the file.
bool IsWritableRegistryValue(std::string_view keyPath, std::string_view valueName,
                             std::string_view data) {
  for (const std::string_view s : {keyPath, valueName, data}) {
    if (HasControl(s) || !IsValidUtf8(s)) {
      return false;
    }
  }
  // The lines as they would be written must read back as exactly this key, name and data.
  const std::string section = SectionLine(keyPath);
  const Line sectionLine = ScanLine(section, 0);
  if (sectionLine.kind != LineKind::kSection || sectionLine.key != keyPath) {
    return false;
  }
  const std::string value = ValueLine(valueName, data);
  const Line valueLine = ScanLine(value, 0);
  // The scan must use up the whole string as one line; otherwise part of the data would be read as
  // something else.
  if (valueLine.kind != LineKind::kValue || valueLine.next != value.size() ||
      !NameMatches(valueLine.name, valueName)) {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  // Data that parses as a deletion or as malformed is refused too, since no value could be read
  // back from it.
  return ParseData(value, valueLine, bytes) == DataKind::kBytes;
}

std::string SetRegistryValue(std::string_view fileText, std::string_view keyPath,
                             std::string_view valueName, std::string_view data) {
  // A refused value gives back the text unchanged, with no other sign; IsWritableRegistryValue
  // tells a caller why nothing changed.
  if (!IsWritableRegistryValue(keyPath, valueName, data)) {
    return std::string(fileText);
  }
  if (!HasUtf16Bom(fileText)) {
    return SetInText(fileText, keyPath, valueName, data, kNarrowStyle);
  }
  std::string out =
      NarrowToUtf16(SetInText(Utf16ToNarrow(fileText), keyPath, valueName, data, kUtf16Style));
  if (fileText.size() % 2 != 0) {
    out += fileText.back();  // the odd byte that was no code unit stays at the end
  }
  return out;
}

// Empty text gives a pair of quotes, so an empty result can only mean that the text was refused.
std::string QuoteRegistryString(std::string_view text) {
  if (HasControl(text) || !IsValidUtf8(text)) {
    return {};
  }
  return Escaped(text);
}

}  // namespace tandril::posix
