/*
 * Gathers three times into one Freshness (when the snapshot was read, the present, and since when
 * the database has been silent) and words them for pages, JSON and metrics. FreshnessOf fills the
 * struct once per answer, and the other functions only format it, so the ages within one answer
 * agree. An unansweredSince of 0 means the database answers, and each function that uses the field
 * tests for it before counting from it.
 */
#include "serve/freshness.h"

#include <algorithm>

#include "serve/pages.h"
#include "serve/text.h"

namespace tandril::serve {
namespace {

// Never negative: if the clock was set back, a read at 105 seen at 100 is 0 seconds old.
int64_t Since(int64_t at, int64_t now) {
  return std::max<int64_t>(0, now - at);
}

}  // namespace

Freshness FreshnessOf(FleetSource &source, const Snapshot *snapshot) {
  Freshness freshness;
  // ReadAtLine would count an age from time 0 here, so the pages turn to UnavailableLine first
  // when there is no snapshot.
  freshness.readAt = snapshot != nullptr ? snapshot->readAt : 0;
  freshness.now = source.Now();
  freshness.unansweredSince = source.UnansweredSince();
  return freshness;
}

std::string ReadAtLine(const Freshness &f) {
  return "Read from the database at " + UtcTime(f.readAt) + ", " + Age(Since(f.readAt, f.now)) +
         " ago.";
}

std::string SilenceHtml(const Freshness &f) {
  if (f.unansweredSince == 0) {
    return {};
  }
  return "<p class=\"stale unanswered\">The peripheral database has not answered since " +
         Html(UtcTime(f.unansweredSince)) + " (" + Html(Age(Since(f.unansweredSince, f.now))) +
         "): this page shows what was read at " + Html(UtcTime(f.readAt)) + ", " +
         Html(Age(Since(f.readAt, f.now))) + " ago.</p>\n";
}

std::string UnavailableLine(const Freshness &f) {
  if (f.unansweredSince == 0) {
    return std::string(kUnavailable);
  }
  return "The peripheral database has not answered since " + UtcTime(f.unansweredSince) +
         "; this page tries again on reload.";
}

void AddFreshness(host::JsonObject &json, const Freshness &f) {
  json.AddNumber("readAt", f.readAt).AddNumber("ageSeconds", Since(f.readAt, f.now));
  if (f.unansweredSince == 0) {
    json.AddNull("unansweredSince");
  } else {
    json.AddNumber("unansweredSince", f.unansweredSince);
  }
}

std::string FreshnessMetrics(const Freshness &f) {
  const bool answering = f.unansweredSince == 0;
  return "# HELP tandril_snapshot_age_seconds Seconds since the fleet shown was read from the "
         "database.\n# TYPE tandril_snapshot_age_seconds gauge\ntandril_snapshot_age_seconds " +
         std::to_string(Since(f.readAt, f.now)) +
         "\n# HELP tandril_database_up 1 while the database answers the server's reads, else "
         "0.\n# TYPE tandril_database_up gauge\ntandril_database_up " +
         (answering ? "1" : "0") +
         "\n# HELP tandril_database_unanswered_seconds How long the database has not answered "
         "the server's reads; 0 while it answers.\n# TYPE tandril_database_unanswered_seconds "
         "gauge\ntandril_database_unanswered_seconds " +
         std::to_string(answering ? 0 : Since(f.unansweredSince, f.now)) + "\n";
}

}  // namespace tandril::serve
