/*
 * Builds complete HTML and JSON answers as strings: HtmlPage the frame of an ordinary page,
 * ErrorPage and ErrorJson a Page with status and body. Titles and error lines pass through Html or
 * the JSON builder, but HtmlPage inserts body and footer as they are, so its caller must have
 * escaped any text in them.
 */
#include "serve/page.h"

#include "common/json.h"
#include "serve/text.h"

namespace tandril::serve {
namespace {

std::string_view Reason(int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 413:
      return "Request too large";
    case 414:
      return "URI too long";
    case 421:
      return "Misdirected request";
    case 431:
      return "Too many header fields";
    case 503:
      return "Database not available";
    default:
      return status >= 500 ? "Server error" : "Error";
  }
}

}  // namespace

// root goes straight in front of each link, so it is either empty or ends in a slash: "../" gives
// "../static/style.css". An empty root becomes "./" for the Printers link, because an empty href
// would point back at the current page.
std::string HtmlPage(std::string_view title, std::string_view root, std::string_view body,
                     std::string_view footer) {
  const std::string r(root);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  html += Html(title);
  html += " - Tandril</title><link rel=\"stylesheet\" href=\"" + r +
          "static/style.css\"><script src=\"" + r +
          "static/refresh.js\" defer></script></head>\n<body><header><nav><a href=\"" +
          (r.empty() ? "./" : r) + "\">Printers</a> <a href=\"" + r +
          "api/peripherals\">JSON</a> <a href=\"" + r +
          "metrics\">Metrics</a></nav></header>\n<div id=\"live\"><main>";
  html += body;
  html += "</main><footer>";
  html += footer;
  html += "</footer></div></body></html>\n";
  return html;
}

// Links to no stylesheet or script and so needs no root: it reads the same at whatever path the
// error arose.
Page ErrorPage(int status, std::string_view line) {
  Page page;
  page.status = status;
  const std::string title = std::to_string(status) + " " + std::string(Reason(status));
  page.body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
              Html(title) + "</title></head><body><h1>" + Html(title) + "</h1><p>" + Html(line) +
              "</p></body></html>\n";
  return page;
}

Page ErrorJson(int status, std::string_view line) {
  Page page;
  page.status = status;
  page.contentType = "application/json";
  page.body = host::JsonObject().AddText("error", line).Text() + "\n";
  return page;
}

}  // namespace tandril::serve
