// A peripheral's status history as an SVG timeline made on the server: one coloured band per
// record (its state's class), the record's code and text in the band's <title> for hover.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tandril/peridb_host.h"

namespace tandril::serve {

// The timeline reaches back to the oldest record, at least an hour and at most a week.
inline constexpr int64_t kTimelineMinSpanSeconds = 3600;
inline constexpr int64_t kTimelineMaxSpanSeconds = 7 * 86400;
inline constexpr int kTimelineWidth = 1000;  // user units; the stylesheet scales it
inline constexpr int kTimelineHeight = 56;

// Records newest first, as DBStatusHistory gives them; the timeline ends at now. A record
// shorter than a unit still gets a visible sliver.
[[nodiscard]] std::string TimelineSvg(const std::vector<StatusRecord> &records, int64_t now);

// The text of a record's band: state, code, display, online, lines, who held the port, when.
[[nodiscard]] std::string RecordSummary(const StatusRecord &record);

}  // namespace tandril::serve
