/*
 * Turns arbitrary bytes into printable ASCII, either as plain escaped text or as a quoted JSON
 * string. Both walk the input byte by byte, give common control characters short escapes and write
 * other unprintable bytes in hex.
 */
#include "cli/escape.h"

#include <cstdint>

namespace tandril::cli {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string &out, std::uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0f];
}

bool Printable(std::uint8_t byte) {
  return byte >= 0x20 && byte < 0x7f;
}

}  // namespace

std::string EscapeText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Plain char may be signed; unsigned, a byte such as 0xc3 stays 195 and its high half indexes
    // digit 12, "c".
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (Printable(byte)) {
          out += c;
        } else {
          // The escape character 0x1b becomes \x1b.
          out += "\\x";
          AppendHexByte(out, byte);
        }
    }
  }
  return out;
}

std::string JsonQuote(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (Printable(byte)) {
          out += c;
        } else {
          out += "\\u00";
          AppendHexByte(out, byte);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tandril::cli
