/*
 * Checks and repairs text by walking it one UTF-8 sequence at a time. SequenceAt measures the
 * sequence or returns 0, and ControlAt is asked only about a sequence that passed. Empty text
 * passes both checks.
 */
#include "printable_text.h"

#include <cstddef>

namespace tandril::peridb {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t SequenceAt(std::string_view text, size_t i) {
  // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the bounds of the byte after the lead
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // C0 and C1 are left out as leads because they could only start overlong forms.
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 would be overlong, and ED A0 would begin the surrogates at U+D800.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The length test comes first, so the bytes read after it lie inside text.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// A control character: C0, DEL, or C1 (U+0080-U+009F, encoded C2 80 to C2 9F).
bool ControlAt(std::string_view text, size_t i, size_t length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (length == 1) {
    return lead < 0x20 || lead == 0x7F;
  }
  // C2 A0, the no-break space, is the first two-byte sequence let through.
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceAt(text, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

bool IsPrintable(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceAt(text, i);
    if (length == 0 || ControlAt(text, i, length)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string MadePrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceAt(text, i);
    if (length == 0 || ControlAt(text, i, length)) {
      out += '?';
      // A malformed byte is passed alone so that the next can start a sequence: E2 41 becomes
      // "?A". A two-byte control becomes one '?'.
      i += length == 0 ? 1 : length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace tandril::peridb
