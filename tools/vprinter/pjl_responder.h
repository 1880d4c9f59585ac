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

// The INFO queries a test can make the printer ignore, as a model without them does.
inline constexpr std::uint32_t kRefusePageCount = 0x1;
inline constexpr std::uint32_t kRefuseId = 0x2;
inline constexpr std::uint32_t kRefuseConfig = 0x4;

// What the printer says about itself in its INFO answers.
struct PrinterFacts {
  std::string model = "Virtual Printer";  // INFO ID
  // INFO CONFIG: the lines after the header, CR LF ended.
  std::string config =
      "IN TRAYS [2 ENUMERATED]\r\n\tINTRAY1\r\n\tINTRAY2\r\nDUPLEX\r\nMEMORY=8388608\r\n";
  std::uint32_t refused = 0;  // kRefuse* bits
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
  // USTATUSOFF, ECHO, INFO PAGECOUNT, INFO ID, INFO CONFIG (each unless facts.refused says
  // otherwise) and ENTER LANGUAGE (what follows is print data until the universal exit
  // sequence, which also drops a command line left unfinished). Every form feed outside a
  // command line is a page printed.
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

  // The lifetime page counter: INFO PAGECOUNT answers it. Setting it stands for a printer
  // whose counter was replaced.
  [[nodiscard]] std::uint64_t pages() const { return pages_; }
  void SetPages(std::uint64_t pages) { pages_ = pages; }

  PrinterFacts facts;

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
  std::uint64_t pages_ = 0;
};

// The text of a status answer or report: `header` ("INFO STATUS", "USTATUS DEVICE", ...)
// then CODE, DISPLAY and ONLINE, CR LF line ends, closed by a form feed.
[[nodiscard]] std::string FormatStatus(std::string_view header, const PrinterStatus &status);

}  // namespace tandril::vprinter
