// What the router hands back for a request: the status, the type and the body. Every answer
// also gets the security headers (http_server.cpp); only static files may be cached.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tandril::serve {

struct Page {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  // An answer many requests share (the metrics of one fleet read): sent after body,
  // without a copy.
  std::shared_ptr<const std::string> sharedBody;
  bool cacheable = false;

  // The bytes that are sent.
  [[nodiscard]] std::string Text() const { return sharedBody ? body + *sharedBody : body; }
};

// A short page for a failure: the status, one line; never more than that.
[[nodiscard]] Page ErrorPage(int status, std::string_view line);
// The same as JSON: {"error":"..."}.
[[nodiscard]] Page ErrorJson(int status, std::string_view line);

// The frame of every HTML page. root leads from the page's folder to the site's ("" or
// "../"), so links and the stylesheet work under a proxy's path prefix too. body is HTML
// made by the caller (texts in it already escaped).
[[nodiscard]] std::string HtmlPage(std::string_view title, std::string_view root,
                                   std::string_view body, std::string_view footer);

}  // namespace tandril::serve
