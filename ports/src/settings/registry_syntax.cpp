#include "settings/registry_syntax.h"

#include <string>

#include "base/ascii_text.h"

namespace tandril::posix::registry {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxDwordDigits = 8;
constexpr std::size_t kMaxTypeDigits = 8;
constexpr std::size_t kMaxByteDigits = 2;

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

bool IsHex(char c) {
  return AsciiHexValue(c) >= 0;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) {
    s.remove_prefix(1);
  }
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

bool EndsWithBackslash(std::string_view s) {
  s = TrimRight(s);
  return !s.empty() && s.back() == '\\';
}

struct Physical {
  std::size_t end;   // end of the content, before CR/LF
  std::size_t next;  // first byte of the next line
};

Physical PhysicalLine(std::string_view text, std::size_t pos) {
  const std::size_t lf = text.find('\n', pos);
  Physical line{lf == std::string_view::npos ? text.size() : lf,
                lf == std::string_view::npos ? text.size() : lf + 1};
  if (line.end > pos && text[line.end - 1] == '\r') {
    --line.end;
  }
  return line;
}

std::string_view Content(std::string_view text, std::size_t pos, const Physical &line) {
  return text.substr(pos, line.end - pos);
}

// A line that may continue hex data: hex digits, commas, white space, a final "\".
bool IsContinuation(std::string_view content) {
  std::string_view s = TrimRight(content);
  if (!s.empty() && s.back() == '\\') {
    s.remove_suffix(1);
  }
  bool digit = false;
  for (const char c : s) {
    if (IsHex(c)) {
      digit = true;
    } else if (c != ',' && !IsSpace(c)) {
      return false;
    }
  }
  return digit;
}

// Index just past the closing quote of the quoted text opening at s[open]; npos when it is
// unterminated or holds an escape other than \\ and \".
std::size_t QuotedEnd(std::string_view s, std::size_t open) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        return std::string_view::npos;
      }
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

void ScanSection(std::string_view content, std::size_t open, Line &line) {
  line.kind = LineKind::kBadSection;
  const std::string_view s = TrimRight(content);
  if (s.size() - open < 2 || s.back() != ']') {
    return;
  }
  std::string_view path = s.substr(open + 1, s.size() - open - 2);
  const bool deletes = !path.empty() && path.front() == '-';
  if (deletes) {
    path.remove_prefix(1);
  }
  if (!path.empty()) {
    line.kind = deletes ? LineKind::kDeleteSection : LineKind::kSection;
    line.key = path;
  }
}

void ScanValue(std::string_view text, std::size_t pos, std::string_view content, std::size_t open,
               Line &line) {
  std::size_t i = open + 1;
  if (content[open] == '"') {
    i = QuotedEnd(content, open);
    if (i == std::string_view::npos) {
      return;
    }
    line.name = content.substr(open + 1, i - open - 2);
  }
  while (i < content.size() && IsSpace(content[i])) {
    ++i;
  }
  if (i >= content.size() || content[i] != '=') {
    return;
  }
  ++i;
  while (i < content.size() && IsSpace(content[i])) {
    ++i;
  }
  line.kind = LineKind::kValue;
  line.dataBegin = pos + i;
  const std::string_view data = content.substr(i);
  if (!StartsWithIgnoringCase(data, "hex") || !EndsWithBackslash(data)) {
    return;
  }
  line.pending = true;
  for (std::size_t at = line.next; at < text.size();) {
    const Physical more = PhysicalLine(text, at);
    const std::string_view s = Content(text, at, more);
    if (!IsContinuation(s)) {
      break;
    }
    line.end = more.end;
    line.next = more.next;
    if (!EndsWithBackslash(s)) {
      line.pending = false;
      break;
    }
    at = more.next;
  }
}

// Parses "b,b,...": each byte 1 or 2 hex digits, white space around commas; may be empty.
bool ParseByteList(std::string_view list, std::vector<std::uint8_t> &bytes) {
  std::size_t i = 0;
  const auto skipSpace = [&] {
    while (i < list.size() && IsSpace(list[i])) {
      ++i;
    }
  };
  skipSpace();
  if (i == list.size()) {
    return true;
  }
  for (;;) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (i < list.size() && IsHex(list[i]) && digits < kMaxByteDigits) {
      value = value * 16 + static_cast<unsigned>(AsciiHexValue(list[i]));
      ++i, ++digits;
    }
    if (digits == 0) {
      return false;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    skipSpace();
    if (i == list.size()) {
      return true;
    }
    if (list[i] != ',') {
      return false;
    }
    ++i;
    skipSpace();
  }
}

DataKind ParseHex(std::string_view text, const Line &line, std::string_view rest, std::size_t at,
                  std::vector<std::uint8_t> &bytes) {
  if (!rest.empty() && rest.front() == '(') {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos || close < 2 || close - 1 > kMaxTypeDigits) {
      return DataKind::kMalformed;
    }
    for (const char c : rest.substr(1, close - 1)) {
      if (!IsHex(c)) {
        return DataKind::kMalformed;
      }
    }
    rest.remove_prefix(close + 1);
  }
  if (rest.empty() || rest.front() != ':') {
    return DataKind::kMalformed;
  }
  rest.remove_prefix(1);
  // The list with its continuations joined: each "\" and the line end after it go.
  std::string list;
  for (;;) {
    if (rest.empty() || rest.back() != '\\') {
      list.append(rest);
      break;
    }
    rest.remove_suffix(1);
    list.append(rest);
    if (at >= line.next) {
      return DataKind::kMalformed;  // cut off where a continuation was due
    }
    const Physical more = PhysicalLine(text, at);
    rest = TrimLeft(TrimRight(Content(text, at, more)));
    at = more.next;
  }
  return ParseByteList(list, bytes) ? DataKind::kBytes : DataKind::kMalformed;
}

DataKind ParseDword(std::string_view digits, std::vector<std::uint8_t> &bytes) {
  if (digits.empty() || digits.size() > kMaxDwordDigits) {
    return DataKind::kMalformed;
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!IsHex(c)) {
      return DataKind::kMalformed;
    }
    value = value * 16 + static_cast<std::uint32_t>(AsciiHexValue(c));
  }
  for (int i = 0; i < 4; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return DataKind::kBytes;
}

DataKind ParseString(std::string_view s, std::vector<std::uint8_t> &bytes) {
  if (QuotedEnd(s, 0) != s.size()) {
    return DataKind::kMalformed;
  }
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    }
    bytes.push_back(static_cast<std::uint8_t>(s[i]));
  }
  bytes.push_back(0);
  return DataKind::kBytes;
}

}  // namespace

std::size_t FirstLine(std::string_view text) {
  return text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
}

Line ScanLine(std::string_view text, std::size_t pos) {
  const Physical first = PhysicalLine(text, pos);
  Line line;
  line.begin = pos;
  line.end = first.end;
  line.next = first.next;
  const std::string_view content = Content(text, pos, first);
  std::size_t i = 0;
  while (i < content.size() && IsSpace(content[i])) {
    ++i;
  }
  if (i == content.size()) {
    line.kind = LineKind::kBlank;
  } else if (content[i] == ';') {
    line.kind = LineKind::kComment;
  } else if (content[i] == '[') {
    ScanSection(content, i, line);
  } else if (content[i] == '"' || content[i] == '@') {
    ScanValue(text, pos, content, i, line);
  }
  return line;
}

DataKind ParseData(std::string_view text, const Line &line, std::vector<std::uint8_t> &bytes) {
  bytes.clear();
  const Physical first = PhysicalLine(text, line.dataBegin);
  const std::string_view data = TrimRight(Content(text, line.dataBegin, first));
  DataKind kind = DataKind::kMalformed;
  if (data == "-") {
    kind = DataKind::kDelete;
  } else if (data.starts_with('"')) {
    kind = ParseString(data, bytes);
  } else if (StartsWithIgnoringCase(data, "dword:")) {
    kind = ParseDword(data.substr(6), bytes);
  } else if (StartsWithIgnoringCase(data, "hex")) {
    kind = ParseHex(text, line, data.substr(3), first.next, bytes);
  }
  if (kind != DataKind::kBytes) {
    bytes.clear();
  }
  return kind;
}

bool NameMatches(std::string_view escapedName, std::string_view name) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < escapedName.size(); ++i, ++j) {
    char c = escapedName[i];
    if (c == '\\' && i + 1 < escapedName.size()) {
      c = escapedName[++i];
    }
    if (j >= name.size() || AsciiLower(c) != AsciiLower(name[j])) {
      return false;
    }
  }
  return j == name.size();
}

bool KeyDeletedBy(std::string_view key, std::string_view deleted) {
  return key.size() >= deleted.size() &&
         EqualsIgnoringCase(key.substr(0, deleted.size()), deleted) &&
         (key.size() == deleted.size() || key[deleted.size()] == '\\');
}

bool KeyScope::Step(const Line &line) {
  switch (line.kind) {
    case LineKind::kSection:
      inKey_ = EqualsIgnoringCase(line.key, keyPath_);
      return false;
    case LineKind::kDeleteSection:
      inKey_ = false;
      return KeyDeletedBy(keyPath_, line.key);
    case LineKind::kBadSection:
      inKey_ = false;
      return false;
    case LineKind::kBlank:
    case LineKind::kComment:
    case LineKind::kValue:
    case LineKind::kOther:
      return false;
  }
  return false;
}

}  // namespace tandril::posix::registry
