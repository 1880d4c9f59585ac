// Putting texts from printers, the database and the request into pages, JSON, metrics and
// links. Every text is hostile until it has been through one of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/utc_time.h"

namespace tandril::serve {

// The command line's escape (printable ASCII as is, every other byte as \xNN), then HTML's:
// safe in element text and in quoted attribute values alike.
[[nodiscard]] std::string Html(std::string_view bytes);

// A Prometheus label value, quotes included: escaped as for people, then the format's own.
[[nodiscard]] std::string MetricLabel(std::string_view bytes);

// Percent-encoding of a query value: only unreserved characters stay as they are.
[[nodiscard]] std::string UrlComponent(std::string_view bytes);

// Times as every host shows them: "2026-12-25 21:04:05Z", or "-" for 0.
using host::UtcTime;

// "45 s", "12 min", "3 h", "5 d"; "-" below 0.
[[nodiscard]] std::string Age(int64_t seconds);

}  // namespace tandril::serve
