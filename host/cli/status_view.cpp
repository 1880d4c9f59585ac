/*
 * Formats what was learnt about a printer, as aligned text lines and as JSON. The text functions
 * each return a block of whole lines, or an empty string where there is nothing to show, so a
 * caller can join them. On the JSON side StatusJson builds the object and fills it through
 * AddPjlFields, LinesJson and AddCounterFields. Missing values are kept apart from real ones
 * throughout: "-" in text, null in JSON. Printer text is escaped for the lines.
 */
#include "cli/status_view.h"

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "cli/output.h"
#include "common/escape.h"
#include "common/field_text.h"
#include "common/json.h"
#include "common/port_lines.h"
#include "common/supply_text.h"

namespace tandril::cli {

std::string StatusLines(const host::PjlStatus &status) {
  const std::string code = status.code ? std::to_string(*status.code) : "-";
  const std::string display = status.display ? host::EscapeText(*status.display) : "-";
  // The first test asks whether the field was reported, the second what it says, so a printer that
  // reports FALSE does not read as "-".
  const std::string online = status.online ? (*status.online ? "TRUE" : "FALSE") : "-";
  return fmt::format("CODE     {}\nDISPLAY  {}\nONLINE   {}\n", code, display, online);
}

std::string LinesLine(const LinesReading &reading) {
  if (!reading.read) {
    return "LINES    -\n";
  }
  std::string line = "LINES    " + host::LinesText(reading.lines);
  // Only a reading from the table has a holder and a time; for one from the port those fields keep
  // their zero defaults and are not shown.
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
  const PortLines &lines = reading.lines;
  JsonObject object;
  object.AddBool("available", lines.available);
  // Without available lines the four flags carry no reading, and writing them as false would look
  // like a printer with nothing wrong.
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

// Each of the three keys is written in either case, so a script can rely on them being there.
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

// Each pointer says whether the caller wants that part: a null one leaves its keys out altogether,
// which differs from a key whose value is null.
std::string StatusJson(const host::PjlStatus &status, const std::string *raw,
                       const LinesReading *lines, const host::CounterOutcome *counters,
                       const std::optional<host::Supplies> *supplies) {
  JsonObject object;
  AddPjlFields(object, status);
  if (raw != nullptr) {
    object.AddText("raw", *raw);
  }
  if (lines != nullptr) {
    object.AddJson("lines", LinesJson(*lines));
  }
  if (counters != nullptr) {
    AddCounterFields(object, *counters);
  }
  // Two levels of absence meet here. A null pointer writes no key, a pointer to an empty optional
  // writes null, and a filled one falls to the branch below, where dereferencing twice is valid.
  if (supplies != nullptr && !*supplies) {
    object.AddNull("supplies");
  } else if (supplies != nullptr) {
    std::vector<std::string> levels;
    for (const SupplyLevel &level : (*supplies)->levels) {
      levels.push_back(host::SupplyJson(level));
    }
    object.AddJson("supplies", JsonObject()
                                   .AddNumber("at", (*supplies)->at)
                                   .AddJson("levels", host::JsonArray(levels))
                                   .Text());
  }
  return object.Text();
}

// The heading carries the time of the stored reading, so levels from an older read are not taken
// for current ones. With supplies but no levels, the heading stands alone.
std::string SupplyLines(const std::optional<host::Supplies> &supplies) {
  if (!supplies) {
    return {};
  }
  std::string text = "SUPPLIES read " + UtcTime(supplies->at) + "\n";
  for (const SupplyLevel &level : supplies->levels) {
    text += "SUPPLY   " + host::EscapeText(host::SupplyName(level)) + ": " +
            host::SupplyLevelText(level) + "\n";
  }
  return text;
}

namespace {

// Pairs each query bit with the name shown for it in "ignored". The order here is the order in the
// JSON array.
constexpr struct {
  std::uint32_t bit;
  const char *name;
} kQueryNames[] = {
    {host::kAskPageCount, "PAGECOUNT"}, {host::kAskId, "ID"}, {host::kAskConfig, "CONFIG"}};

// Why a network printer gave no page count.
std::string NetworkNoCount(const host::CounterOutcome &counters) {
  const host::NetworkCounters &snmp = counters.snmp;
  // No query was made, so snmp.read holds no result to explain; the reason comes from the address
  // lookup or from the agent's earlier silence.
  if (!counters.asked) {
    if (snmp.lookup == ports::AgentLookup::kNoAddress) {
      return "- (no address for the printer's SNMP agent: " + host::EscapeText(snmp.reason) + ")";
    }
    return "- (the printer's SNMP agent did not answer before; asked again once the printer is "
           "discovered again)";
  }
  switch (snmp.read.status) {
    case snmp::Status::kNoAnswer:
      return "- (the printer's SNMP agent did not answer)";
    case snmp::Status::kFailed:
      return "- (SNMP failed: " + host::EscapeText(snmp.read.error) + ")";
    // Takes in a read that went through: CounterLines calls this only when the page count is
    // empty, so what remains to say is that the agent gave none.
    default:
      return "- (the printer's SNMP agent gives no page count)";
  }
}

// What this read left out of a network printer's supplies, for the SUPPLY lines the database
// then shows.
std::string SuppliesNotes(const snmp::Supplies &supplies) {
  // Both notes can appear, the cut first. With nothing cut and two rows refused the text is
  // "SUPPLIES 2 left out: ..."; with neither it stays empty.
  std::string text;
  if (supplies.cut) {
    text += "SUPPLIES more than " + std::to_string(snmp::kSuppliesMax) + " reported; the first " +
            std::to_string(snmp::kSuppliesMax) + " kept\n";
  }
  if (supplies.refused != 0) {
    text += "SUPPLIES " + std::to_string(supplies.refused) +
            " left out: the agent's values for them are not valid\n";
  }
  return text;
}

}  // namespace

std::string CounterLines(const host::CounterOutcome &counters) {
  // Both must be missing to show nothing. A printer with a stored inventory that was not asked
  // this time still gets its PAGES line and serial.
  if (!counters.inventory && !counters.asked) {
    return {};
  }
  std::string text;
  // A network printer is handled first because its missing count is explained by the SNMP result;
  // the branches after it explain a missing count from the PJL read.
  if (counters.network) {
    text = "PAGES    " +
           (counters.read.info.pages ? std::to_string(*counters.read.info.pages)
                                     : NetworkNoCount(counters)) +
           "\n";
    if (counters.snmp.read.suppliesRead) {
      text += SuppliesNotes(counters.snmp.read.supplies);
    }
  } else if (counters.read.info.pages) {
    // From here the order matters: a count wins over everything, then a failed read, which would
    // otherwise look like a printer that does not answer.
    text = "PAGES    " + std::to_string(*counters.read.info.pages) + "\n";
  } else if (counters.read.failed) {
    text = "PAGES    - (the query failed)\n";
  } else if ((counters.read.info.answered & host::kAskPageCount) != 0) {
    // The page count bit set in answered, with no count stored, means a reply came that held no
    // number; with the bit clear, no reply to that query came at all.
    text = "PAGES    - (the answer held no count)\n";
  } else {
    text = "PAGES    - (the printer does not answer INFO PAGECOUNT)\n";
  }
  if (counters.inventory) {
    // Copied to a string once, so the same text is tested and printed; an empty serial gives no
    // line.
    if (const std::string serial(host::FieldText(counters.inventory->serial)); !serial.empty()) {
      text += "SERIAL   " + host::EscapeText(serial) + "\n";
    }
  }
  return text;
}

void AddCounterFields(JsonObject &object, const host::CounterOutcome &counters) {
  if (counters.read.info.pages) {
    object.AddNumber("pages", static_cast<std::int64_t>(*counters.read.info.pages));
  } else {
    object.AddNull("pages");
  }
  // Names the source that applies to this printer, even when "pages" is null.
  object.AddText("pagesFrom", counters.network ? "snmp" : "pjl");
  // Null when no supplies table was read, so a script can tell that from a table that was read and
  // kept 0 rows.
  if (counters.network && counters.snmp.read.suppliesRead) {
    object.AddJson(
        "suppliesRead",
        JsonObject()
            .AddNumber("kept", static_cast<std::int64_t>(counters.snmp.read.supplies.rows.size()))
            .AddNumber("refused", static_cast<std::int64_t>(counters.snmp.read.supplies.refused))
            .AddBool("cut", counters.snmp.read.supplies.cut)
            .Text());
  } else {
    object.AddNull("suppliesRead");
  }
  // The inventory is the last key, so returning here leaves out nothing else, and the dereference
  // below is reached only with a value.
  if (!counters.inventory) {
    object.AddNull("inventory");
    return;
  }
  const Inventory &inventory = *counters.inventory;
  std::vector<std::string> ignored;
  for (const auto &query : kQueryNames) {
    // A mask holding the page count and config bits gives ["PAGECOUNT","CONFIG"]; a mask of 0
    // gives an empty array, and bits without a table entry are not shown.
    if ((inventory.ignored & query.bit) != 0) {
      ignored.push_back(host::JsonQuote(query.name));
    }
  }
  object.AddJson("inventory", JsonObject()
                                  .AddText("model", host::FieldText(inventory.model))
                                  .AddText("serial", host::FieldText(inventory.serial))
                                  .AddText("deviceId", host::FieldText(inventory.deviceId))
                                  .AddText("config", host::FieldText(inventory.config))
                                  .AddJson("ignored", host::JsonArray(ignored))
                                  .Text());
}

}  // namespace tandril::cli
