#include "ports/printer_counters.h"

namespace tandril::snmp {

PrinterCounters AskPrinterCounters(const Agent &agent, unsigned ask, std::uint32_t budgetMs,
                                   const WalkIo &io) {
  PrinterCounters out;
  const std::uint64_t start = io.nowMs();
  const auto left = [&]() -> std::uint32_t {
    const std::uint64_t spent = io.nowMs() - start;
    return spent >= budgetMs ? 0 : static_cast<std::uint32_t>(budgetMs - spent);
  };
  bool first = true;
  const auto note = [&](const ColumnWalk &walk) {
    if (first) {
      out.status = walk.status;
      out.error = walk.error;
      first = false;
    }
    out.looped = out.looped || walk.looped;
    out.late = out.late || walk.late;
  };
  if ((ask & kAskPages) != 0) {
    const Oid columns[] = {kMarkerCounterUnitColumn, kMarkerLifeCountColumn};
    const ColumnWalk walk = WalkColumns(agent, columns, {1, left()}, io);
    note(walk);
    if (walk.status != Status::kOk) {
      return out;
    }
    out.pages = DecodeLifeCount(walk.columns[0], walk.columns[1]);
  }
  if ((ask & kAskSupplies) != 0) {
    const Oid columns[] = {kSuppliesTypeColumn, kSuppliesDescriptionColumn,
                           kSuppliesMaxCapacityColumn, kSuppliesLevelColumn};
    // One row past the bound tells a table that is cut from one that ends there.
    const ColumnWalk walk = WalkColumns(agent, columns, {kSuppliesMax + 1, left()}, io);
    note(walk);
    if (walk.status != Status::kOk) {
      return out;
    }
    out.supplies =
        DecodeSupplies({walk.columns[0], walk.columns[1], walk.columns[2], walk.columns[3]});
    // Stopped at the row bound: the table goes on past what was kept.
    out.supplies.cut = out.supplies.cut || walk.cut;
    out.suppliesRead = !walk.late;
  }
  return out;
}

}  // namespace tandril::snmp
