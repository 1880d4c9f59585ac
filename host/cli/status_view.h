// Showing a printer's PJL status: plain lines for people, one JSON object for scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/port_lines.h"
#include "cli/output.h"
#include "common/counter_read.h"
#include "common/database.h"
#include "common/pjl_status.h"
#include "common/utc_time.h"

namespace tandril::cli {

// "CODE     10001\nDISPLAY  00 READY\nONLINE   TRUE\n"; a missing field shows "-". The
// display text is escaped.
[[nodiscard]] std::string StatusLines(const host::PjlStatus &status);

// A port's status lines as `status` found them: read on the port itself while it was free,
// or, while another process held it, as that holder recorded them in the port table.
struct LinesReading {
  bool read = false;  // false: neither the port nor the table gave any
  PortLines lines;
  bool recorded = false;        // from the table rather than the port
  std::uint32_t holderPid = 0;  // with `recorded`: the process holding the port
  std::uint64_t since = 0;      // with `recorded`: when they were first read as they are
};

// "2026-12-25 22:50:01Z" for seconds since the epoch, as every host shows a time.
using host::UtcTime;

// "LINES    paper out, offline\n", "LINES    clear\n", "LINES    not available\n", "LINES
// -\n" when nothing was read; a recorded reading adds who recorded it and since when (UTC).
[[nodiscard]] std::string LinesLine(const LinesReading &reading);

// {"available":true,"paperOut":true,"offline":false,"error":false,"busy":false,
// "source":"port"} ({"available":false,"source":...} without the four when the port gave
// none; "source":"table" with "holderPid", 0 for nobody, and "since" for a recorded
// reading), or null when nothing was read.
[[nodiscard]] std::string LinesJson(const LinesReading &reading);

// Adds "code", "display" and "online" to `object`, null for a missing field.
void AddPjlFields(JsonObject &object, const host::PjlStatus &status);

// {"code":10001,"display":"00 READY","online":true}, null for a missing field, plus "raw"
// when `raw` is not empty, "lines" (LinesJson) when `lines` is given, "pages" and
// "inventory" (CounterJson) when `counters` is given, and "supplies" when `supplies` is
// given: {"at":..., "levels":[SupplyJson, ...]}, or null when the database has none.
[[nodiscard]] std::string StatusJson(const host::PjlStatus &status, const std::string *raw,
                                     const LinesReading *lines = nullptr,
                                     const host::CounterOutcome *counters = nullptr,
                                     const std::optional<host::Supplies> *supplies = nullptr);

// "SUPPLIES read 2027-01-02 21:00:00Z\nSUPPLY   Black Toner: 30%\n..." for the supplies as
// the database last has them (levels as percentages or words, names escaped); nothing when
// it has none.
[[nodiscard]] std::string SupplyLines(const std::optional<host::Supplies> &supplies);

// "PAGES    1234\n" (or "-" with why there is none), then "SERIAL" and "MODEL" lines where
// the inventory has them; nothing for a printer that is not asked (not of type Tandril). A
// network printer's count comes from its agent; a SUPPLIES line says what of its supplies
// table this read left out (rows past the bound, rows with values that are not valid).
[[nodiscard]] std::string CounterLines(const host::CounterOutcome &counters);

// Adds "pages" (the count read now, or null), "pagesFrom" ("pjl", or "snmp" for a network
// printer's agent), "suppliesRead" ({"kept", "refused", "cut"} of this read of a network
// printer's supplies table, or null) and "inventory" ({"model", "serial", "deviceId",
// "config", "ignored": ["PAGECOUNT", ...], "at"}, or null) to `object`.
void AddCounterFields(JsonObject &object, const host::CounterOutcome &counters);

}  // namespace tandril::cli
