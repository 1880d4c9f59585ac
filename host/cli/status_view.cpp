#include "cli/status_view.h"

#include <fmt/format.h>

#include "cli/output.h"
#include "common/escape.h"
#include "common/port_lines.h"

namespace tandril::cli {

std::string StatusLines(const host::PjlStatus &status) {
  const std::string code = status.code ? std::to_string(*status.code) : "-";
  const std::string display = status.display ? host::EscapeText(*status.display) : "-";
  const std::string online = status.online ? (*status.online ? "TRUE" : "FALSE") : "-";
  return fmt::format("CODE     {}\nDISPLAY  {}\nONLINE   {}\n", code, display, online);
}

std::string LinesLine(const LinesReading &reading) {
  if (!reading.read) {
    return "LINES    -\n";
  }
  std::string line = "LINES    " + host::LinesText(reading.lines);
  if (reading.recorded) {
    line += " (as recorded by its holder, pid " + std::to_string(reading.holderPid) + ", since " +
            UtcTime(static_cast<std::int64_t>(reading.since)) + ")";
  }
  return line + "\n";
}

std::string LinesJson(const LinesReading &reading) {
  if (!reading.read) {
    return "null";
  }
  const platform::PortLines &lines = reading.lines;
  JsonObject object;
  object.AddBool("available", lines.available);
  if (lines.available) {
    object.AddBool("paperOut", lines.paperOut)
        .AddBool("offline", lines.offline)
        .AddBool("error", lines.error)
        .AddBool("busy", lines.busy);
  }
  object.AddText("source", reading.recorded ? "table" : "port");
  if (reading.recorded) {
    object.AddNumber("holderPid", reading.holderPid)
        .AddNumber("since", static_cast<std::int64_t>(reading.since));
  }
  return object.Text();
}

void AddPjlFields(JsonObject &object, const host::PjlStatus &status) {
  if (status.code) {
    object.AddNumber("code", *status.code);
  } else {
    object.AddNull("code");
  }
  if (status.display) {
    object.AddText("display", *status.display);
  } else {
    object.AddNull("display");
  }
  if (status.online) {
    object.AddBool("online", *status.online);
  } else {
    object.AddNull("online");
  }
}

std::string StatusJson(const host::PjlStatus &status, const std::string *raw,
                       const LinesReading *lines) {
  JsonObject object;
  AddPjlFields(object, status);
  if (raw != nullptr) {
    object.AddText("raw", *raw);
  }
  if (lines != nullptr) {
    object.AddJson("lines", LinesJson(*lines));
  }
  return object.Text();
}

}  // namespace tandril::cli
