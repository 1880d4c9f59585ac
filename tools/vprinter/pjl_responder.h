// The virtual printer's PJL interpreter: reads the byte stream the host writes, a piece at a
// time, and produces the answers a PJL printer sends on its back channel. Pure: no clock, no
// I/O, fixed memory whatever is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tandril::vprinter {

// What the printer reports in its status answers.
struct PrinterStatus {
  std::uint32_t code = 10001;
  std::string display = "READY";
  bool online = true;
};

// A PJL command line longer than this is not a command the printer knows; it is skipped.
inline constexpr std::size_t kPjlLineMax = 512;
// Timed status reports: the interval a host may ask for, in seconds (0 turns them off).
inline constexpr std::uint32_t kPjlTimedMaxSeconds = 3600;

// Where answers go: appended to `out`, an answer that would take it past `limit` is dropped
// whole, so the back channel never holds half a message.
struct AnswerSink {
  std::string &out;
  std::size_t limit;
  void Put(std::string_view answer) const;
};

class PjlResponder {
 public:
  // Interprets `bytes`, the next part of what the host wrote. Commands may be split over any
  // number of calls. Recognised: INFO STATUS, USTATUS DEVICE=ON|VERBOSE|OFF, USTATUS TIMED=n,
  // USTATUSOFF, ECHO, and ENTER LANGUAGE (what follows is print data until the universal
  // exit sequence, which also drops a command line left unfinished).
  void Feed(std::span<const std::byte> bytes, const PrinterStatus &status,
            const AnswerSink &answers);

  // The printer's status changed: the unsolicited device report, when the host asked for it.
  void StatusChanged(const PrinterStatus &status, const AnswerSink &answers) const;

  // The timed report (the owner's clock decides when, every timedSeconds()).
  void TimedReport(const PrinterStatus &status, const AnswerSink &answers) const;

  // The link dropped: a half-read command and print data are forgotten, so the next host
  // starts in PJL mode on a fresh line; the report settings stay.
  void DropPartialInput();

  [[nodiscard]] bool deviceReports() const { return deviceReports_; }
  [[nodiscard]] std::uint32_t timedSeconds() const { return timedSeconds_; }

 private:
  void FeedPjl(char c, const PrinterStatus &status, const AnswerSink &answers);
  void FeedData(char c);
  bool MatchesExit(char c);
  void ProcessLine(std::string_view line, const PrinterStatus &status, const AnswerSink &answers);

  bool inData_ = false;          // after ENTER LANGUAGE, until the exit sequence
  std::size_t exitMatched_ = 0;  // bytes of the exit sequence seen so far
  std::array<char, kPjlLineMax> line_{};
  std::size_t lineLength_ = 0;
  bool lineTooLong_ = false;
  bool deviceReports_ = false;
  std::uint32_t timedSeconds_ = 0;
};

// The text of a status answer or report: `header` ("INFO STATUS", "USTATUS DEVICE", ...)
// then CODE, DISPLAY and ONLINE, CR LF line ends, closed by a form feed.
[[nodiscard]] std::string FormatStatus(std::string_view header, const PrinterStatus &status);

}  // namespace tandril::vprinter
