/*
 * Converts between UTF-16LE and UTF-8 so that a registry file can be edited in narrow form and
 * written back with the same code units. To make that round trip exact, a surrogate without its
 * partner is carried through as a three-byte sequence, which strict UTF-8 forbids. DecodeUtf8
 * therefore has two modes: NarrowToUtf16 admits such sequences, while IsValidUtf8, which judges
 * new text, does not.
 */
#include "settings/registry_encoding.h"

#include <cstdint>

namespace tandril::posix::registry {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates are not refused: Utf16ToNarrow relies on getting three bytes for a lone one. As a
// worked case, U+20AC becomes E2 82 AC.
void AppendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Low byte first, on any host: 0xFEFF is written as FF FE.
void AppendUnit(std::string &out, char16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

bool IsHighSurrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDBFF;
}
bool IsLowSurrogate(char32_t cp) {
  return cp >= 0xDC00 && cp <= 0xDFFF;
}

// Decodes one sequence at `pos`; `surrogates` admits the three-byte forms of surrogates.
// Returns the code point and sets `length`, or kReplacement with length 1 when malformed.
char32_t DecodeUtf8(std::string_view text, std::size_t pos, bool surrogates, std::size_t &length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::uint8_t lead = byte(0);
  // Stays 1 until the whole sequence has passed, so after a bad byte the caller moves on by one
  // and tries again there.
  length = 1;
  std::size_t count = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // Has to come before the loop, which would otherwise read past the end of a sequence that is cut
  // short.
  if (text.size() - pos < count) {
    return kReplacement;
  }
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // The lead byte alone does not settle these: E0 80 80 decodes to 0, below the 0x800 that needs
  // three bytes, and F4 90 80 80 gives 0x110000, above the last code point.
  if (cp < min || cp > 0x10FFFF || (!surrogates && (IsHighSurrogate(cp) || IsLowSurrogate(cp)))) {
    return kReplacement;
  }
  length = count;
  return cp;
}

}  // namespace

bool HasUtf16Bom(std::string_view text) {
  return text.size() >= 2 && static_cast<std::uint8_t>(text[0]) == 0xFF &&
         static_cast<std::uint8_t>(text[1]) == 0xFE;
}

std::string Utf16ToNarrow(std::string_view text) {
  std::string out;
  const std::size_t units = text.size() / 2;
  out.reserve(units);
  const auto unit = [&](std::size_t i) -> char32_t {
    return static_cast<std::uint8_t>(text[2 * i]) |
           (static_cast<char32_t>(static_cast<std::uint8_t>(text[2 * i + 1])) << 8);
  };
  for (std::size_t i = HasUtf16Bom(text) ? 1 : 0; i < units; ++i) {
    const char32_t first = unit(i);
    // A pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The second unit is looked at only if there is one.
    if (IsHighSurrogate(first) && i + 1 < units && IsLowSurrogate(unit(i + 1))) {
      AppendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, first);
    }
  }
  return out;
}

std::string NarrowToUtf16(std::string_view narrow) {
  std::string out;
  // Enough for any input: a byte never yields more than one unit, and four bytes yield two.
  out.reserve(2 + 2 * narrow.size());
  AppendUnit(out, 0xFEFF);
  for (std::size_t pos = 0; pos < narrow.size();) {
    std::size_t length = 1;
    const char32_t cp = DecodeUtf8(narrow, pos, true, length);
    pos += length;
    if (cp >= 0x10000) {
      // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D and whose
      // low ten bits give DE00.
      AppendUnit(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      AppendUnit(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      AppendUnit(out, static_cast<char16_t>(cp));
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    // The length tells a malformed byte from a U+FFFD that really stands in the text, which
    // decodes with length 3.
    if (DecodeUtf8(text, pos, false, length) == kReplacement && length == 1 &&
        static_cast<std::uint8_t>(text[pos]) >= 0x80) {
      return false;
    }
    pos += length;
  }
  return true;
}

}  // namespace tandril::posix::registry
