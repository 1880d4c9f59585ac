/*
 * Renders bytes and durations as text for pages, metrics and links: Html and MetricLabel pass
 * their input through host::EscapeText before escaping their own format's special characters,
 * while UrlComponent percent-encodes the raw bytes directly.
 */
#include "serve/text.h"

#include "common/escape.h"

namespace tandril::serve {

std::string Html(std::string_view bytes) {
  const std::string plain = host::EscapeText(bytes);
  std::string out;
  out.reserve(plain.size());
  for (const char c : plain) {
    // One pass over the input, so the & of an entity just added is not escaped again.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string MetricLabel(std::string_view bytes) {
  const std::string plain = host::EscapeText(bytes);
  std::string out = "\"";
  for (const char c : plain) {
    // Backslashes from EscapeText's \xNN are doubled too, so a label parser gives back \xNN
    // literally.
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

std::string UrlComponent(std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, 0xE9 would be negative and index outside kHex; unsigned, it becomes
    // %E9.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string Age(int64_t seconds) {
  if (seconds < 0) {
    return "-";
  }
  // Each unit runs to twice the next, and division truncates: 119 gives "119 s", 120 and 179 both
  // "2 min", 7200 "2 h".
  if (seconds < 120) {
    return std::to_string(seconds) + " s";
  }
  if (seconds < 2 * 3600) {
    return std::to_string(seconds / 60) + " min";
  }
  if (seconds < 2 * 86400) {
    return std::to_string(seconds / 3600) + " h";
  }
  return std::to_string(seconds / 86400) + " d";
}

}  // namespace tandril::serve
