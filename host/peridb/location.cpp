// Telling a server location from a file path, and showing a location without its password.
#include "location.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_text.h"
#include "db_text.h"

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

// A query key as libpq reads it: %XX decoded.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && AsciiHexValue(text[i + 1]) >= 0 &&
        AsciiHexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(AsciiHexValue(text[i + 1]) << 4 | AsciiHexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Replaces out[begin, end) with the mask, keeping what it hid in *hidden.
void Hide(std::string &out, size_t begin, size_t end, std::vector<std::string> *hidden) {
  if (hidden != nullptr) {
    hidden->push_back(out.substr(begin, end - begin));
  }
  out.replace(begin, end - begin, kMask);
}

// True when uri holds, at i, a bracketed IPv6 host as libpq takes it: closed, and followed
// by the end, a port, the path, the query or the next host. One with a '?' inside is taken
// for none (an address has none): a query there is masked, and masking it cannot move the
// bracket's end, so the masked text reads the same way.
bool IsBracketedHost(std::string_view uri, size_t i) {
  const size_t close = uri.find(']', i);
  return close != std::string_view::npos &&
         uri.substr(i, close - i).find('?') == std::string_view::npos &&
         (close + 1 == uri.size() ||
          std::string_view(":/?,").find(uri[close + 1]) != std::string_view::npos);
}

// Where a URI's query begins, as libpq finds it: at the first '?' after the hosts (which
// start at netloc), skipping a bracketed IPv6 host; '?' in the credentials is theirs. A
// bracket libpq refuses (never closed, or followed by anything else) skips nothing, so a
// query in or after it is masked.
size_t QueryStart(std::string_view uri, size_t netloc) {
  bool hostStart = true;
  for (size_t i = netloc; i < uri.size(); ++i) {
    if (hostStart && uri[i] == '[' && IsBracketedHost(uri, i)) {
      i = uri.find(']', i);
    } else if (uri[i] == '?') {
      return i;
    } else if (uri[i] == '/') {
      return uri.find('?', i);
    }
    hostStart = uri[i] == ',';
  }
  return std::string_view::npos;
}

// A URI: the password in user:password@ (libpq reads the credentials up to the first '@'
// before any '/') and any secret query parameter.
std::string MaskUri(std::string_view uri, std::vector<std::string> *hidden) {
  std::string out(uri);
  const size_t authority = out.find("://") + 3;
  size_t netloc = authority;
  const size_t at = out.find_first_of("@/", authority);
  if (at != std::string::npos && out[at] == '@') {
    netloc = at + 1;
    const size_t colon = out.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      Hide(out, colon + 1, at, hidden);
      netloc = colon + 1 + kMask.size() + 1;
    }
  }
  const size_t query = QueryStart(out, netloc);
  for (size_t q = query; q != std::string::npos; q = out.find('&', q + 1)) {
    const size_t equals = out.find('=', q + 1);
    const size_t next = out.find('&', q + 1);
    if (equals == std::string::npos || equals > next) {
      continue;
    }
    if (IsSecretKey(PercentDecoded(std::string_view(out).substr(q + 1, equals - q - 1)))) {
      Hide(out, equals + 1, std::min(next, out.size()), hidden);
    }
  }
  // A hidden value may have held the '/' that ended the search for credentials: an '@'
  // after it would start them in the masked text. The query is percent-decoded, so "%40"
  // reads the same there.
  const bool credentials = at != std::string::npos && uri[at] == '@';
  const size_t atNow = out.find_first_of("@/", authority);
  if (!credentials && query != std::string::npos && atNow != std::string::npos &&
      out[atNow] == '@') {
    for (size_t a = out.find('@', query); a != std::string::npos; a = out.find('@', a)) {
      out.replace(a, 1, "%40");
    }
  }
  return out;
}

// key = value pairs, values bare or single-quoted, a backslash escaping the next byte in
// either.
std::string MaskKeyValues(std::string_view text, std::vector<std::string> *hidden) {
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
    } else if (!IsSecretKey(key)) {
      // A word without "=" is no key (libpq refuses it): the next word is read on its own,
      // as it may be a secret's. A secret's keyword hides the next word all the same.
      value = keyEnd;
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
        end += text[end] == '\\' && end + 1 < text.size() ? 2 : 1;
      }
    }
    out.append(text.substr(i, value - i));
    if (IsSecretKey(key) && end > value) {
      if (hidden != nullptr) {
        hidden->emplace_back(text.substr(value, end - value));
      }
      out.append(kMask);
      // A quoted value may touch the next key; the bare mask must not run into it.
      if (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) {
        out.push_back(' ');
      }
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

}  // namespace

bool IsSecretKey(std::string_view key) {
  return key == "password" || key == "sslpassword";
}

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
  CopyOut(IsUri(location) ? MaskUri(location, nullptr) : MaskKeyValues(location, nullptr), out);
}

std::vector<std::string> SecretsAsWritten(const char *location) {
  std::vector<std::string> hidden;
  if (IsServerLocation(location)) {
    (void)(IsUri(location) ? MaskUri(location, &hidden) : MaskKeyValues(location, &hidden));
  }
  return hidden;
}

}  // namespace tandril::peridb
