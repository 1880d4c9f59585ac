// Private to the registry file code: the line syntax of export files, shared by the reader
// and the editor so that both see the same lines.
//
// A physical line ends at LF; one CR before it (or at the end of the text) is part of the line
// end. Spaces and tabs at the start of a line are skipped. A line is then blank, a comment
// (";"), a section ("[KEY]", "[-KEY]" deletes KEY and its subkeys) or a value
// ("NAME"=DATA or @=DATA, white space allowed around "="). Anything else, the header lines
// included, is a line of no meaning and is skipped.
//
// hex data continues onto the next line when its line ends with "\". A continuation line
// holds only hex digits, commas, white space and a final "\", and at least one hex digit;
// any other line ends the value there (the value is then malformed) and is read as a line
// of its own, so a truncated value never swallows the section that follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tandril::posix::registry {

enum class LineKind : std::uint8_t {
  kBlank,
  kComment,
  kSection,        // [KEY]
  kDeleteSection,  // [-KEY]
  kBadSection,     // starts with "[" but is no section: values after it belong to no key
  kValue,          // "NAME"=DATA or @=DATA; DATA may still be malformed
  kOther,          // no meaning: skipped
};

// One logical line: a physical line and, for hex data, its continuation lines.
struct Line {
  LineKind kind = LineKind::kOther;
  std::size_t begin = 0;      // its first byte
  std::size_t end = 0;        // end of its last physical line's content, before CR/LF
  std::size_t next = 0;       // first byte of the following line; the text's size at the end
  bool pending = false;       // kValue: hex data ending with "\" that found no continuation
  std::string_view key;       // kSection, kDeleteSection: the key path
  std::string_view name;      // kValue: the name between its quotes, still escaped; "" for @
  std::size_t dataBegin = 0;  // kValue: first byte of the data text
};

// Where the lines of `text` begin: after a UTF-8 byte order mark, if any.
[[nodiscard]] std::size_t FirstLine(std::string_view text);

// The logical line that starts at `pos` (pos < text.size()).
[[nodiscard]] Line ScanLine(std::string_view text, std::size_t pos);

enum class DataKind : std::uint8_t { kBytes, kDelete, kMalformed };

// The data of value line `line` of `text`: dword:X (1 to 8 hex digits) gives 4 bytes little-
// endian; hex:LIST and hex(N):LIST give the listed bytes (1 or 2 hex digits each, separated
// by commas); "TEXT" gives its bytes and one zero byte, where \\ and \" stand for \ and ";
// "-" deletes the value. Type words ignore letter case; white space may follow the data.
// `bytes` is filled only for kBytes.
[[nodiscard]] DataKind ParseData(std::string_view text, const Line &line,
                                 std::vector<std::uint8_t> &bytes);

// True when the still-escaped `escapedName` of a value line names `name`, ignoring case.
[[nodiscard]] bool NameMatches(std::string_view escapedName, std::string_view name);

// True when deleting key `deleted` deletes `key`: the same key, or one below it.
[[nodiscard]] bool KeyDeletedBy(std::string_view key, std::string_view deleted);

// Which lines belong to key `keyPath`, for the reader and the editor alike: a section line
// of the key opens it; any other section line, a deletion or a line that starts like a
// section but is none, closes it. Give it every line of a text, in order.
class KeyScope {
 public:
  explicit KeyScope(std::string_view keyPath) : keyPath_(keyPath) {}

  // Takes the next line. True when that line deletes the key, so that what was found of it
  // before no longer counts.
  [[nodiscard]] bool Step(const Line &line);
  // Whether the line taken last is in the key (its own section line included).
  [[nodiscard]] bool inKey() const { return inKey_; }

 private:
  std::string_view keyPath_;
  bool inKey_ = false;
};

}  // namespace tandril::posix::registry
