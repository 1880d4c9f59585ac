// Turning a printer's PJL status into CUPS printer-state-reasons, and telling cupsd only
// what changed ("STATE: +reason" when one begins, "STATE: -reason" when it ends).
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/port_lines.h"
#include "common/pjl_status.h"

namespace tandril::cups {

// The reasons this backend raises and clears; no others are ever touched.
enum class Reason : std::uint8_t {
  kOffline,            // offline-report
  kMediaEmpty,         // media-empty-error: out of paper, printing halted
  kMediaEmptyWarning,  // media-empty-warning: one tray empty, another one serves
  kMediaJam,           // media-jam-error
  kDoorOpen,           // door-open
  kTonerLow,           // toner-low
  kTonerEmpty,         // toner-empty-error
  kOutputFull,         // output-area-full-error
  kOther,              // other-error: operator intervention or a hardware fault
  kCount,
};

using ReasonSet = std::bitset<static_cast<std::size_t>(Reason::kCount)>;

[[nodiscard]] std::string_view ReasonKeyword(Reason reason);
[[nodiscard]] std::optional<Reason> ReasonFromKeyword(std::string_view keyword);

// The reasons a PJL status code stands for, from the public status-code ranges (10xxx
// information, 11xxx background paper mount, 15xxx output bin, 40xxx operator intervention,
// 41xxx foreground paper mount, 42xxx/44xxx paper jams, 50xxx hardware errors; parser and
// file-system codes say nothing about the printer). Empty for a code that needs none.
[[nodiscard]] ReasonSet ReasonsForCode(std::uint32_t code);

// The reasons a whole status answer stands for: its code's, plus offline-report when it
// says ONLINE=FALSE.
[[nodiscard]] ReasonSet ReasonsForStatus(const host::PjlStatus &status);

// The reasons a port's status lines stand for: media-empty-error when out of paper,
// offline-report when not selected, other-error on an error; busy and lines the port could
// not give stand for nothing.
[[nodiscard]] ReasonSet ReasonsForLines(const PortLines &lines);

// What cupsd shows for this printer, as far as our reasons go, and what it should show.
// Two sources feed it, the printer's PJL status and its port's status lines; each keeps
// the reasons it last gave until it gives others, so a reason either of them raises stays
// until both say it is gone, however their reports interleave.
class PrinterState {
 public:
  // Takes the reasons cupsd already shows (PRINTER_STATE_REASONS, comma-separated, as a job
  // starts): ours among them were raised by an earlier job and are cleared by the next
  // Changes() unless they still hold.
  void Adopt(std::string_view shownReasons);

  // The reasons the printer's latest status gives.
  void SetStatus(const ReasonSet &reasons) { status_ = reasons; }
  // The reasons the port's latest status lines give.
  void SetLines(const ReasonSet &reasons) { lines_ = reasons; }
  // The printer has taken nothing for a long while (shown as offline-report too).
  void SetStalled(bool stalled) { stalled_ = stalled; }

  [[nodiscard]] ReasonSet Wanted() const;

  // The STATE: lines (each ending in a newline) that bring cupsd from what it shows to
  // Wanted(), and takes them as shown. Empty when nothing changed.
  [[nodiscard]] std::string Changes();

 private:
  ReasonSet shown_;
  ReasonSet status_;
  ReasonSet lines_;
  bool stalled_ = false;
};

}  // namespace tandril::cups
