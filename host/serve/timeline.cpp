#include "serve/timeline.h"

#include <algorithm>

#include "common/field_text.h"
#include "serve/fleet_state.h"
#include "serve/text.h"

namespace tandril::serve {

using host::FieldText;
namespace {

constexpr int kBandTop = 4;
constexpr int kBandHeight = 30;
constexpr double kMinBandWidth = 2.0;
// A fault's least width: 0.6 % of the lane, a few pixels at any size the page shows it.
constexpr double kMinFaultWidth = 6.0;

// What an administrator must see even when it lasted seconds.
bool IsFault(State state) {
  return state != State::kReady && state != State::kBusy && state != State::kUnknown;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

// A field is named only when its bit in present is set, so an unreported value is not shown as 0
// or offline. The result is plain text with the printer's own words in it; a caller making HTML
// has to escape it, as TimelineSvg does.
std::string RecordSummary(const StatusRecord &record) {
  std::string text(StateName(StateOf(record)));
  if ((record.present & DB_STATUS_CODE) != 0) {
    text += ", code " + std::to_string(record.code);
  }
  if ((record.present & DB_STATUS_DISPLAY) != 0) {
    text += ", \"" + std::string(FieldText(record.display)) + "\"";
  }
  if ((record.present & DB_STATUS_ONLINE) != 0) {
    text += record.online != 0 ? ", online" : ", offline";
  }
  if ((record.present & DB_STATUS_LINES) != 0) {
    text += ", lines " + LineWords(record);
  }
  if (!FieldText(record.heldBy).empty()) {
    text += ", held by " + std::string(FieldText(record.heldBy));
  }
  return text + ", " + UtcTime(record.since) + " to " + UtcTime(record.until);
}

std::string TimelineSvg(const std::vector<StatusRecord> &records, int64_t now) {
  const int64_t oldest = records.empty() ? now : records.back().since;
  // A twentieth more than the history, so its first band does not start at the very edge.
  const int64_t span = std::clamp<int64_t>((now - oldest) + (now - oldest) / 20,
                                           kTimelineMinSpanSeconds, kTimelineMaxSpanSeconds);
  const int64_t start = now - span;
  const double scale = static_cast<double>(kTimelineWidth) / static_cast<double>(span);
  std::string svg = "<svg class=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(kTimelineWidth) + " " + std::to_string(kTimelineHeight) +
                    "\" role=\"img\" aria-label=\"status history\">";
  svg += "<rect class=\"lane\" x=\"0\" y=\"" + std::to_string(kBandTop) + "\" width=\"" +
         std::to_string(kTimelineWidth) + "\" height=\"" + std::to_string(kBandHeight) + "\"/>";
  // Oldest first, so a newer band is drawn over an older one where they meet; a fault gets a
  // wider sliver, and the calm band after it starts where that sliver ends, so a fault of a
  // few seconds in an hour of ready stays visible.
  double faultEnd = 0;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const StatusRecord &record = *it;
    const State state = StateOf(record);
    if (record.until < start || record.since > now) {
      continue;
    }
    const bool fault = IsFault(state);
    double left = static_cast<double>(std::max(record.since, start) - start) * scale;
    const double right = static_cast<double>(std::min(record.until, now) - start) * scale;
    if (!fault && left < faultEnd && right > faultEnd) {
      left = faultEnd;
    }
    const double least = fault ? kMinFaultWidth : kMinBandWidth;
    const double width =
        std::min(std::max(right - left, least), static_cast<double>(kTimelineWidth) - left);
    if (fault) {
      faultEnd = left + width;
    }
    svg += "<rect class=\"band s-" + std::string(StateName(state)) + "\" x=\"" + Number(left) +
           "\" y=\"" + std::to_string(kBandTop) + "\" width=\"" + Number(width) + "\" height=\"" +
           std::to_string(kBandHeight) + "\"><title>" + Html(RecordSummary(record)) +
           "</title></rect>";
  }
  const std::string axisY = std::to_string(kTimelineHeight - 6);
  svg += "<text class=\"axis\" x=\"0\" y=\"" + axisY + "\">" + Html(UtcTime(start)) + "</text>";
  svg += "<text class=\"axis\" x=\"" + std::to_string(kTimelineWidth) + "\" y=\"" + axisY +
         "\" text-anchor=\"end\">" + Html(UtcTime(now)) + "</text>";
  return svg + "</svg>";
}

}  // namespace tandril::serve
