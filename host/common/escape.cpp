#include "common/escape.h"

#include <cstdint>

namespace tandril::host {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string &out, std::uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0f];
}

bool Printable(std::uint8_t byte) {
  return byte >= 0x20 && byte < 0x7f;
}

// How the two forms differ: whether a double quote ends the text (so it is escaped), and
// what comes before the two hex digits of a byte outside printable ASCII.
struct EscapeForm {
  bool quoteToo;
  std::string_view hexPrefix;
};
constexpr EscapeForm kTextForm{false, "\\x"};
constexpr EscapeForm kJsonForm{true, "\\u00"};

// The escapes both forms share: backslash, LF, CR and tab by name, other bytes in hex.
void AppendEscaped(std::string &out, std::string_view bytes, const EscapeForm &form) {
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case '"':
        out += form.quoteToo ? "\\\"" : "\"";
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
          out += form.hexPrefix;
          AppendHexByte(out, byte);
        }
    }
  }
}

}  // namespace

std::string EscapeText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendEscaped(out, bytes, kTextForm);
  return out;
}

std::string JsonQuote(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  AppendEscaped(out, bytes, kJsonForm);
  out += '"';
  return out;
}

}  // namespace tandril::host
