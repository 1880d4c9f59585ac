// How old what a page shows is, and since when the database has not answered: the same
// facts on the pages, in the JSON and in the metrics.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "serve/fleet_source.h"

namespace tandril::serve {

struct Freshness {
  int64_t readAt = 0;  // the snapshot's read; 0: none has worked yet
  int64_t now = 0;
  int64_t unansweredSince = 0;  // 0 while the database answers
};

// snapshot may be null.
[[nodiscard]] Freshness FreshnessOf(FleetSource &source, const Snapshot *snapshot);

// "Read from the database at 2027-01-02 23:05:10Z, 4 s ago."
[[nodiscard]] std::string ReadAtLine(const Freshness &freshness);
// The notice at the top of a page while the database does not answer; empty while it does.
[[nodiscard]] std::string SilenceHtml(const Freshness &freshness);
// What a 503 says when no read has worked yet: since when the database has not answered.
[[nodiscard]] std::string UnavailableLine(const Freshness &freshness);

// "readAt", "ageSeconds" and "unansweredSince" (null while the database answers).
void AddFreshness(host::JsonObject &json, const Freshness &freshness);

// The metrics of the snapshot's age and of the database's answers.
[[nodiscard]] std::string FreshnessMetrics(const Freshness &freshness);

}  // namespace tandril::serve
