// Telling a server location from a file path, showing a location without its password, and
// this host's name in the rows.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db_text.h"
#include "store.h"

namespace tandril::peridb {
namespace {

constexpr std::string_view kMask = "***";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsUri(std::string_view location) {
  return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

size_t SkipSpaces(std::string_view text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  return at;
}

// Whether a connection parameter named `key` holds a secret: the login's password and the
// passphrase of the client's TLS key.
bool IsSecretKey(std::string_view key) {
  return key == "password" || key == "sslpassword";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// A URI's parameter name as libpq reads it: %XX stands for the byte XX.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A URI: the password in user:password@ and any secret query parameter. The user part runs
// from the authority to the first '@' before any '/', as libpq reads it, so a '?' or '#' in
// a password does not end it.
std::string MaskUri(std::string_view uri, std::vector<std::string> *secrets) {
  std::string out(uri);
  auto mask = [&](size_t from, size_t count) {
    secrets->emplace_back(out.substr(from, count));
    out.replace(from, count, kMask);
  };
  const size_t authority = out.find("://") + 3;
  const size_t at = out.find_first_of("@/", authority);
  if (at != std::string::npos && out[at] == '@') {
    const size_t colon = out.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      mask(colon + 1, at - colon - 1);
    }
  }
  for (size_t q = out.find('?'); q != std::string::npos; q = out.find('&', q + 1)) {
    const size_t key = q + 1;
    const size_t equals = std::min(out.find('=', key), out.find('&', key));
    if (equals == std::string::npos || out[equals] != '=' ||
        !IsSecretKey(PercentDecoded(std::string_view(out).substr(key, equals - key)))) {
      continue;
    }
    const size_t value = equals + 1;
    const size_t end = std::min(out.find('&', value), out.size());
    mask(value, end - value);
  }
  return out;
}

// key = value pairs, values bare or single-quoted with backslash escapes.
std::string MaskKeyValues(std::string_view text, std::vector<std::string> *secrets) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t keyStart = SkipSpaces(text, i);
    size_t keyEnd = keyStart;
    while (keyEnd < text.size() && text[keyEnd] != '=' &&
           !std::isspace(static_cast<unsigned char>(text[keyEnd]))) {
      ++keyEnd;
    }
    const std::string_view key = text.substr(keyStart, keyEnd - keyStart);
    size_t value = SkipSpaces(text, keyEnd);
    if (value < text.size() && text[value] == '=') {
      value = SkipSpaces(text, value + 1);
    }
    size_t end = value;
    if (end < text.size() && text[end] == '\'') {
      for (++end; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\' && end + 1 < text.size()) {
          ++end;
        }
      }
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
    }
    out.append(text.substr(i, value - i));
    if (IsSecretKey(key) && end > value) {
      secrets->emplace_back(text.substr(value, end - value));
      out.append(kMask);
    } else {
      out.append(text.substr(value, end - value));
    }
    if (end == i) {
      break;
    }
    i = end;
  }
  return out;
}

void CopyOut(std::string_view text, std::span<char> out) {
  (void)CopyText(text, out.data(), static_cast<uint32_t>(out.size()));
}

// The first line of a small file, without surrounding white space.
std::string FirstLine(const char *path) {
  std::string line;
  if (FILE *file = std::fopen(path, "re")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, file) != nullptr) {
      line = buffer;
    }
    std::fclose(file);
  }
  const size_t start = line.find_first_not_of(" \t\r\n");
  const size_t end = line.find_last_not_of(" \t\r\n");
  return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

}  // namespace

bool IsServerLocation(const char *location) {
  const std::string_view text = location;
  if (IsUri(text)) {
    return true;
  }
  // key=value: a word of letters and underscores, then '='. A file whose name looks like
  // that is written with a directory in front ("./a=b").
  size_t i = SkipSpaces(text, 0);
  const size_t start = i;
  while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
    ++i;
  }
  return i > start && SkipSpaces(text, i) < text.size() && text[SkipSpaces(text, i)] == '=';
}

void MaskLocation(const char *location, std::span<char> out) {
  if (!IsServerLocation(location)) {
    CopyOut(location, out);
    return;
  }
  std::vector<std::string> secrets;
  CopyOut(IsUri(location) ? MaskUri(location, &secrets) : MaskKeyValues(location, &secrets), out);
}

std::vector<std::string> LocationSecrets(const char *location) {
  std::vector<std::string> secrets;
  if (IsServerLocation(location)) {
    (void)(IsUri(location) ? MaskUri(location, &secrets) : MaskKeyValues(location, &secrets));
  }
  return secrets;
}

void LocalHostId(std::span<char> out) {
  const char *chosen = std::getenv("TANDRIL_HOST_ID");
  if (chosen != nullptr && chosen[0] != '\0') {
    CopyOut(chosen, out);
    return;
  }
  const std::string machine = FirstLine("/etc/machine-id");
  if (!machine.empty()) {
    CopyOut(machine, out);
    return;
  }
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    std::snprintf(name, sizeof name, "unknown");
  }
  CopyOut(name, out);
}

}  // namespace tandril::peridb
