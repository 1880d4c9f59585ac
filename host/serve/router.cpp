/*
 * Picks the page for a path by trying exact paths and prefixes in turn; the first match answers.
 * Pages get the source and the query or the rest of the path, static files come from built-in
 * text, and whatever is left becomes a 404.
 */
#include "serve/router.h"

#include "serve/assets.h"
#include "serve/pages.h"

namespace tandril::serve {
namespace {

Page Static(std::string_view body, const char *type) {
  Page page;
  page.contentType = type;
  page.body = std::string(body);
  page.cacheable = true;
  return page;
}

// substr stops at the end of text, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Page Route(std::string_view path, const QueryLookup &query, FleetSource &source) {
  if (path == "/") {
    return FleetPage(source, query);
  }
  if (path == "/host") {
    return HostPage(source, query);
  }
  // The rest of the path goes on unchecked and may be empty, as for "/peripheral/"; judging it is
  // left to the page.
  if (StartsWith(path, "/peripheral/")) {
    return PeripheralPage(source, path.substr(std::string_view("/peripheral/").size()));
  }
  if (path == "/api/peripherals") {
    return ApiPeripherals(source, query);
  }
  if (StartsWith(path, "/api/peripherals/")) {
    return ApiPeripheral(source, path.substr(std::string_view("/api/peripherals/").size()));
  }
  if (path == "/api/hosts") {
    return ApiHosts(source);
  }
  if (path == "/metrics") {
    return Metrics(source);
  }
  if (path == "/static/style.css") {
    return Static(kStyleSheet, "text/css; charset=utf-8");
  }
  if (path == "/static/refresh.js") {
    return Static(kRefreshScript, "text/javascript; charset=utf-8");
  }
  // Has to come after the real API paths, which it would otherwise swallow; a wrong API path gets
  // its 404 as JSON.
  if (StartsWith(path, "/api/")) {
    return ErrorJson(404, "no such resource");
  }
  return ErrorPage(404, "Nothing here: the printers are at the site's root.");
}

}  // namespace tandril::serve
