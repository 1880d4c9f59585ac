#include "vprinter/pjl_responder.h"

#include <charconv>

#include "base/ascii_text.h"

namespace tandril::vprinter {
namespace {

// ESC %-12345X: leaves any printer language and starts a PJL job.
constexpr std::string_view kExitSequence = "\x1b%-12345X";
constexpr std::size_t kMaxTokens = 8;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f';
}

// The words of a command line; "=" is a word of its own, so "TIMED = 5" and "TIMED=5" read
// the same. Words past kMaxTokens are not kept (no command here needs them).
struct Tokens {
  std::array<std::string_view, kMaxTokens> word{};
  std::size_t count = 0;
  std::size_t restOffset[kMaxTokens]{};  // where each word starts in the line

  [[nodiscard]] bool Is(std::size_t i, std::string_view upper) const {
    return i < count && EqualsIgnoringCase(word[i], upper);
  }
};

Tokens Split(std::string_view line) {
  Tokens t;
  std::size_t i = 0;
  while (i < line.size() && t.count < kMaxTokens) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (line[i] == '=') {
      ++i;
    } else {
      while (i < line.size() && !IsBlank(line[i]) && line[i] != '=') {
        ++i;
      }
    }
    t.restOffset[t.count] = start;
    t.word[t.count++] = line.substr(start, i - start);
  }
  return t;
}

// "VAR = VALUE" at word i: the value, or empty when the line does not have that shape.
std::string_view Assigned(const Tokens &t, std::size_t i, std::string_view var) {
  if (t.Is(i, var) && t.Is(i + 1, "=") && i + 2 < t.count) {
    return t.word[i + 2];
  }
  return {};
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

void AnswerSink::Put(std::string_view answer) const {
  if (out.size() + answer.size() <= limit) {
    out.append(answer);
  }
}

std::string FormatStatus(std::string_view header, const PrinterStatus &status) {
  std::string text = "@PJL ";
  text.append(header);
  text.append("\r\nCODE=");
  text.append(std::to_string(status.code));
  text.append("\r\nDISPLAY=\"");
  text.append(status.display);
  text.append("\"\r\nONLINE=");
  text.append(status.online ? "TRUE" : "FALSE");
  text.append("\r\n\f");
  return text;
}

void PjlResponder::Feed(std::span<const std::byte> bytes, const PrinterStatus &status,
                        const AnswerSink &answers) {
  for (const std::byte b : bytes) {
    const char c = static_cast<char>(b);
    if (inData_) {
      FeedData(c);
    } else {
      FeedPjl(c, status, answers);
    }
  }
}

// The exit sequence has no repeated prefix, so a mismatch restarts at this byte.
bool PjlResponder::MatchesExit(char c) {
  if (c != kExitSequence[exitMatched_]) {
    exitMatched_ = (c == kExitSequence[0]) ? 1 : 0;
    return false;
  }
  if (++exitMatched_ < kExitSequence.size()) {
    return false;
  }
  exitMatched_ = 0;
  return true;
}

void PjlResponder::FeedData(char c) {
  if (c == '\f') {
    ++pages_;
  }
  if (MatchesExit(c)) {
    inData_ = false;
    lineLength_ = 0;
    lineTooLong_ = false;
  }
}

void PjlResponder::FeedPjl(char c, const PrinterStatus &status, const AnswerSink &answers) {
  // The exit sequence starts a fresh line wherever it comes, as a printer's parser starts
  // over at it: whatever the host left unfinished before it is not a command.
  if (MatchesExit(c)) {
    lineLength_ = 0;
    lineTooLong_ = false;
    return;
  }
  if (c != '\n') {
    // A form feed on a line that is not a command ends a page of plain text.
    if (c == '\f' && !std::string_view(line_.data(), lineLength_).starts_with("@PJL")) {
      ++pages_;
    }
    if (lineLength_ < line_.size()) {
      line_[lineLength_++] = c;
    } else {
      lineTooLong_ = true;
    }
    return;
  }
  if (!lineTooLong_) {
    ProcessLine(std::string_view(line_.data(), lineLength_), status, answers);
  }
  lineLength_ = 0;
  lineTooLong_ = false;
}

void PjlResponder::ProcessLine(std::string_view line, const PrinterStatus &status,
                               const AnswerSink &answers) {
  while (line.starts_with(kExitSequence)) {
    line.remove_prefix(kExitSequence.size());
  }
  line = TrimEnd(line);
  // The prefix is upper case by definition; a line without it is data, not a command.
  if (!line.starts_with("@PJL") || (line.size() > 4 && !IsBlank(line[4]))) {
    return;
  }
  const Tokens t = Split(line);
  if (t.Is(1, "INFO") && t.Is(2, "STATUS") && t.count == 3) {
    answers.Put(FormatStatus("INFO STATUS", status));
  } else if (t.Is(1, "INFO") && t.Is(2, "PAGECOUNT") && t.count == 3) {
    if ((facts.refused & kRefusePageCount) == 0) {
      answers.Put("@PJL INFO PAGECOUNT\r\nPAGECOUNT=" + std::to_string(pages_) + "\r\n\f");
    }
  } else if (t.Is(1, "INFO") && t.Is(2, "ID") && t.count == 3) {
    if ((facts.refused & kRefuseId) == 0) {
      answers.Put("@PJL INFO ID\r\n\"" + facts.model + "\"\r\n\f");
    }
  } else if (t.Is(1, "INFO") && t.Is(2, "CONFIG") && t.count == 3) {
    if ((facts.refused & kRefuseConfig) == 0) {
      answers.Put("@PJL INFO CONFIG\r\n" + facts.config + "\f");
    }
  } else if (t.Is(1, "USTATUSOFF") && t.count == 2) {
    deviceReports_ = false;
    timedSeconds_ = 0;
  } else if (t.Is(1, "USTATUS") && t.count == 5) {
    if (const std::string_view device = Assigned(t, 2, "DEVICE"); !device.empty()) {
      if (EqualsIgnoringCase(device, "ON") || EqualsIgnoringCase(device, "VERBOSE")) {
        deviceReports_ = true;
      } else if (EqualsIgnoringCase(device, "OFF")) {
        deviceReports_ = false;
      }
    } else if (const std::string_view timed = Assigned(t, 2, "TIMED"); !timed.empty()) {
      std::uint32_t seconds = 0;
      const auto [end, error] = std::from_chars(timed.data(), timed.data() + timed.size(), seconds);
      if (error == std::errc() && end == timed.data() + timed.size() &&
          seconds <= kPjlTimedMaxSeconds) {
        timedSeconds_ = seconds;
      }
    }
  } else if (t.Is(1, "ECHO")) {
    std::string answer = "@PJL ";
    answer.append(line.substr(t.restOffset[1]));
    answer.append("\r\n\f");
    answers.Put(answer);
  } else if (t.Is(1, "ENTER") && !Assigned(t, 2, "LANGUAGE").empty()) {
    inData_ = true;
    exitMatched_ = 0;
  }
}

void PjlResponder::StatusChanged(const PrinterStatus &status, const AnswerSink &answers) const {
  if (deviceReports_) {
    answers.Put(FormatStatus("USTATUS DEVICE", status));
  }
}

void PjlResponder::TimedReport(const PrinterStatus &status, const AnswerSink &answers) const {
  if (timedSeconds_ != 0) {
    answers.Put(FormatStatus("USTATUS TIMED", status));
  }
}

void PjlResponder::DropPartialInput() {
  inData_ = false;
  exitMatched_ = 0;
  lineLength_ = 0;
  lineTooLong_ = false;
}

}  // namespace tandril::vprinter
