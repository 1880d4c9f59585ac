// PJL status codes as CUPS printer-state-reasons, and the STATE: lines that follow changes.
#include "cups/state_reasons.h"

#include <gtest/gtest.h>

#include <string>

#include "cups/status_stream.h"

namespace tandril::cups {
namespace {

std::string Keywords(const ReasonSet &set) {
  std::string text;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set.test(i)) {
      text += (text.empty() ? "" : ",") + std::string(ReasonKeyword(static_cast<Reason>(i)));
    }
  }
  return text;
}

TEST(StateReasons, StatusCodesMapToReasonsByTheirRanges) {
  struct Case {
    std::uint32_t code;
    const char *reasons;
  };
  const Case cases[] = {
      {10001, ""},                // ready
      {10002, "offline-report"},  // ready, offline
      {10003, ""},                // warming up
      {10006, "toner-low"},       // toner low, still printing
      {10999, ""},
      {11000, "media-empty-warning"},  // background paper mount
      {11201, "media-empty-warning"},
      {12201, ""},  // background tray status
      {15001, "output-area-full-error"},
      {20001, ""},  // a PJL parser error is about a command
      {30016, ""},  // auto-continuable
      {35078, ""},  // potential intervention
      {40000, "other-error"},
      {40021, "door-open"},
      {40022, "media-jam-error"},
      {40038, "toner-low"},
      {40039, "toner-empty-error"},
      {40079, "offline-report"},
      {40999, "other-error"},
      {41000, "media-empty-error"},  // foreground paper mount
      {41999, "media-empty-error"},
      {42101, "media-jam-error"},
      {43001, ""},  // external paper handling: no fixed meaning
      {44005, "media-jam-error"},
      {50001, "other-error"},  // hardware
      {50999, "other-error"},
      {51000, ""},
      {0, ""},
      {999999999, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Keywords(ReasonsForCode(c.code)), c.reasons) << c.code;
  }
}

TEST(StateReasons, OfflineComesFromOnlineFalseAsWellAsFromTheCode) {
  host::PjlStatus status;
  status.code = 41201;
  status.online = false;
  EXPECT_EQ(Keywords(ReasonsForStatus(status)), "offline-report,media-empty-error");
  status.online = true;
  EXPECT_EQ(Keywords(ReasonsForStatus(status)), "media-empty-error");
  host::PjlStatus onlyOnline;
  onlyOnline.online = false;
  EXPECT_EQ(Keywords(ReasonsForStatus(onlyOnline)), "offline-report");
  EXPECT_EQ(Keywords(ReasonsForStatus(host::PjlStatus{})), "");
}

TEST(PrinterState, SaysOnlyWhatChangedAndClearsWhatAnEarlierJobLeft) {
  PrinterState state;
  state.Adopt("none");
  EXPECT_EQ(state.Changes(), "");

  PrinterState leftOver;
  leftOver.Adopt("media-empty-error,paused,offline-report");
  // Not ours ("paused") is never touched; ours clear unless they still hold.
  EXPECT_EQ(leftOver.Changes(), "STATE: -offline-report,media-empty-error\n");

  host::PjlStatus status;
  status.code = 40021;
  status.online = false;
  state.SetStatus(ReasonsForStatus(status));
  EXPECT_EQ(state.Changes(), "STATE: +offline-report,door-open\n");
  EXPECT_EQ(state.Changes(), "");

  status.code = 10001;
  status.online = true;
  state.SetStatus(ReasonsForStatus(status));
  state.SetStalled(true);
  EXPECT_EQ(state.Changes(), "STATE: -door-open\n");
  state.SetStalled(false);
  EXPECT_EQ(state.Changes(), "STATE: -offline-report\n");
}

TEST(StateReasons, PortStatusLinesMapToReasons) {
  struct Case {
    tandril::PortLines lines;
    const char *reasons;
  };
  const Case cases[] = {
      {{true, false, false, false, false}, ""},
      {{true, true, false, false, false}, "media-empty-error"},
      {{true, false, true, false, false}, "offline-report"},
      {{true, false, false, true, false}, "other-error"},
      {{true, false, false, false, true}, ""},  // busy is no condition of its own
      {{true, true, true, true, true}, "offline-report,media-empty-error,other-error"},
      {{false, true, true, true, true}, ""},  // not read: whatever else it holds
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Keywords(ReasonsForLines(c.lines)), c.reasons) << c.reasons;
  }
}

// The PJL status and the port's lines report at their own times; what each last said is
// kept, so a reason stays shown until neither gives it.
TEST(PrinterState, ReasonsFromStatusAndLinesStayUntilBothSayTheyAreGone) {
  constexpr tandril::PortLines kClear{true, false, false, false, false};
  constexpr tandril::PortLines kPaperOut{true, true, false, false, false};
  constexpr tandril::PortLines kError{true, false, false, true, false};
  host::PjlStatus ready;
  ready.code = 10001;
  ready.online = true;
  host::PjlStatus loadPaper;
  loadPaper.code = 41201;
  loadPaper.online = true;
  struct Step {
    const host::PjlStatus *status;    // null: no status report in this step
    const tandril::PortLines *lines;  // null: no lines read in this step
    const char *changes;
  };
  const Step steps[] = {
      {nullptr, &kPaperOut, "STATE: +media-empty-error\n"},  // the lines first
      {&loadPaper, nullptr, ""},                             // the status agrees
      {nullptr, &kClear, ""},                                // the status still says so
      {&loadPaper, &kClear, ""},                             // again, both at once
      {&ready, nullptr, "STATE: -media-empty-error\n"},      // now both say it is gone
      {&loadPaper, nullptr, "STATE: +media-empty-error\n"},  // the status first
      {nullptr, &kPaperOut, ""},
      {&ready, nullptr, ""},  // the lines still say so
      {nullptr, &kError, "STATE: -media-empty-error\nSTATE: +other-error\n"},
      {&ready, &kClear, "STATE: -other-error\n"},
  };
  PrinterState state;
  state.Adopt("");
  int step = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE("step " + std::to_string(++step));
    if (s.status != nullptr) {
      state.SetStatus(ReasonsForStatus(*s.status));
    }
    if (s.lines != nullptr) {
      state.SetLines(ReasonsForLines(*s.lines));
    }
    EXPECT_EQ(state.Changes(), s.changes);
  }
}

TEST(StatusStream, FindsReportsSplitAcrossReadsAndKeepsTheNewest) {
  const std::string answer =
      "@PJL INFO STATUS\r\nCODE=41201\r\nDISPLAY=\"LOAD TRAY 2\"\r\nONLINE=FALSE\r\n\f";
  const std::string report =
      "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\n"
      "ONLINE=TRUE\r\n\f";
  const std::string echo = "@PJL ECHO hello\r\n\f";
  const std::string stream = echo + answer + report;
  const std::size_t answerEnd = echo.size() + answer.size();
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    StatusStream reader;
    const auto first = reader.Feed(stream.substr(0, split));
    const auto second = reader.Feed(stream.substr(split));
    // The first feed holds a report only once the answer's form feed is in it.
    ASSERT_EQ(first.has_value(), split >= answerEnd) << split;
    if (first && split < stream.size()) {
      EXPECT_EQ(first->code, 41201u) << split;
      EXPECT_EQ(first->display, "LOAD TRAY 2") << split;
    }
    const auto &newest = second ? second : first;
    ASSERT_TRUE(newest.has_value()) << split;
    EXPECT_EQ(newest->code, 10001u) << split;
    EXPECT_EQ(newest->online, true) << split;
  }
}

TEST(StatusStream, ABlockWithoutItsFormFeedDoesNotGrowWithoutBound) {
  StatusStream reader;
  const std::string noise(StatusStream::kMaxPending * 3, 'x');
  EXPECT_FALSE(reader.Feed(noise).has_value());
  const auto status = reader.Feed("\f@PJL USTATUS DEVICE\r\nCODE=40022\r\nONLINE=FALSE\r\n\f");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 40022u);
}

}  // namespace
}  // namespace tandril::cups
