/*
 * Assembles one HTTP request as text, in wire order: request line, Host, drawn headers, blank
 * line, optional body. MakeRequest makes the draws, taking parameter values from Value and passing
 * them through Encoded before they join the target. Valid and broken pieces are drawn
 * independently, so a sound request line can meet contradictory headers, and the reverse. The
 * caller learns through head whether the method was HEAD.
 */
#include "http_request_recipe.h"

#include <cstdio>
#include <string_view>

namespace tandril::fuzz {
namespace {

// A space would split the request line, '&' would start another parameter and '#' a fragment, so
// these are escaped whatever the draw says: "x y" gives "x%20y" at least. A '%' is not forced,
// which lets "%zz" go out as a malformed escape.
std::string Encoded(Recipe &recipe, std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (recipe.Below(6) == 0 || c == ' ' || c == '&' || c == '#') {
      char escape[4];
      // The buffer holds '%', two digits and the terminator. Without the cast, a negative char
      // would widen to eight hex digits and be cut to "%FF" whatever its low byte.
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// The list mixes plausible words with edge cases: an empty value, a number too large for 64 bits,
// a broken escape and a byte that is not valid UTF-8.
std::string Value(Recipe &recipe) {
  static constexpr std::string_view kValues[] = {
      "alpha",   "a",         "",      "0",     "1",        "99999999999999999999",
      "-1",      "host",      "port",  "model", "lastseen", "desc",
      "asc",     "ok",        "error", "1000",  "1001",     "<zq\"'>",
      "%zz",     "\xff",      "2",     "true",  "x y",      "state",
      "offline", "4294967295"};
  std::string value(kValues[recipe.Below(std::size(kValues))]);
  if (recipe.Below(8) == 0) {
    value += std::string(1 + recipe.Below(300), 'v');  // beyond what a filter holds
  }
  return value;
}

}  // namespace

// The reference is a proxy for one bit in the caller's vector, so writing to it changes that
// vector even though it is passed by value.
std::string MakeRequest(Recipe &recipe, std::vector<bool>::reference head) {
  static constexpr std::string_view kMethods[] = {"GET", "GET",    "GET",     "HEAD", "POST",
                                                  "PUT", "DELETE", "OPTIONS", "get",  "BREW"};
  static constexpr std::string_view kPaths[] = {"/",
                                                "/host",
                                                "/peripheral/",
                                                "/api/peripherals",
                                                "/api/peripherals/",
                                                "/api/hosts",
                                                "/metrics",
                                                "/style.css",
                                                "/app.js",
                                                "/favicon.ico",
                                                "/nothing",
                                                "/../../etc/passwd",
                                                "//api/hosts",
                                                "/api/hosts/",
                                                "/peripheral"};
  static constexpr std::string_view kKeys[] = {"host",   "model", "state", "sort",  "order",
                                               "offset", "limit", "name",  "exact", "x"};
  const std::string_view method = kMethods[recipe.Below(std::size(kMethods))];
  // Compared exactly, so the lowercase "get" and the unknown methods leave it false.
  head = method == "HEAD";
  std::string target(kPaths[recipe.Below(std::size(kPaths))]);
  // The size test keeps the bare "/" as it is, while "/peripheral/" and the like get a last
  // segment, which may be empty.
  if (target.ends_with('/') && target.size() > 1) {
    target += Encoded(recipe, Value(recipe));  // an identifier, or not
  }
  // Zero to five parameters. Keys are drawn with repetition, so one name can appear twice with
  // different values.
  for (std::size_t n = recipe.Below(6), i = 0; i < n; ++i) {
    target += i == 0 ? "?" : "&";
    target += kKeys[recipe.Below(std::size(kKeys))];
    // Otherwise the key stands alone without '=', which differs from a key with an empty value.
    if (recipe.Below(8) != 0) {
      target += "=" + Encoded(recipe, Value(recipe));
    }
  }
  if (recipe.Below(16) == 0) {
    for (int i = 0; i < 40; ++i) {
      target += "&p" + std::to_string(i) + "=1";  // more parameters than are taken
    }
  }
  static constexpr std::string_view kVersions[] = {"HTTP/1.1", "HTTP/1.1",   "HTTP/1.0",
                                                   "HTTP/2",   "HTTP/1.1 x", ""};
  // The empty version still leaves the space after the target, and "HTTP/1.1 x" adds a fourth word
  // to the line.
  std::string request = std::string(method) + " " + target + " " +
                        std::string(kVersions[recipe.Below(std::size(kVersions))]) + "\r\n";
  request += "Host: 127.0.0.1\r\n";
  static constexpr std::string_view kHeaders[] = {"Content-Length: 5\r\n",
                                                  "Content-Length: 0\r\n",
                                                  "Transfer-Encoding: chunked\r\n",
                                                  "Connection: close\r\n",
                                                  "Accept: text/html\r\n",
                                                  "X-Long: "
                                                  "vvvvvvvvvvvvvvvv\r\n",
                                                  "Bad header line\r\n",
                                                  " folded continuation\r\n",
                                                  "Cookie: a=<zq\"'>\r\n"};
  // Entries carry their own line ends and may repeat, so two different Content-Length fields can
  // meet, or one can meet chunked encoding. The folded line continues whichever field precedes it,
  // Host if it comes first.
  for (std::size_t n = recipe.Below(4); n > 0; --n) {
    request += kHeaders[recipe.Below(std::size(kHeaders))];
  }
  if (recipe.Below(16) == 0) {
    for (int i = 0; i < 80; ++i) {
      request += "X-" + std::to_string(i) + ": 1\r\n";  // more header fields than are taken
    }
  }
  if (recipe.Below(16) == 0) {
    request += "X-Huge: " + std::string(40000, 'h') + "\r\n";  // past the connection's memory
  }
  request += "\r\n";
  // Drawn without regard to the headers: the five bytes fit "Content-Length: 5" by chance, and an
  // announced body may be absent.
  if (recipe.Below(8) == 0) {
    request += "hello";  // a body nobody asked for
  }
  return request;
}

}  // namespace tandril::fuzz
