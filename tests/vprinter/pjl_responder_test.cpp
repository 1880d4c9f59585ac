// The PJL responder as transcripts: what the host writes, what the printer answers, and
// what it has been asked to report from then on.
#include "vprinter/pjl_responder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandril::vprinter {
namespace {

// The answer for a default PrinterStatus. Answers use CRLF whatever line end the host wrote, and a
// form feed closes them.
const std::string kStatus =
    "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f";
// The PJL exit sequence, an escape character and "%-12345X", which takes the printer out of any
// language and back to PJL.
const std::string kUel = "\x1b%-12345X";

// Many commands get no answer and only change what will be reported later, so the two report
// settings are compared along with the text.
struct Outcome {
  std::string answers;
  bool deviceReports;
  std::uint32_t timed;
  bool operator==(const Outcome &) const = default;
};

// Googletest finds this by its name and prints failures with it; PrintToString escapes the control
// characters in the answers.
void PrintTo(const Outcome &o, std::ostream *os) {
  *os << "answers=" << ::testing::PrintToString(o.answers) << " device=" << o.deviceReports
      << " timed=" << o.timed;
}

// Feeds `input` in pieces that end at each of `cuts`.
Outcome Interpret(std::string_view input, const std::vector<std::size_t> &cuts = {}) {
  // Each call starts with a new responder, so no transcript inherits settings or half a line from
  // another.
  PjlResponder pjl;
  const PrinterStatus status;
  std::string answers;
  // The sink writes into answers up to the given size; 1 MiB is far more than these transcripts
  // need, so nothing is dropped for lack of room.
  const AnswerSink sink{answers, 1 << 20};
  std::size_t from = 0;
  // The cuts must rise and stay within the input, as cut - from is unsigned and would wrap round
  // otherwise.
  for (std::size_t cut : cuts) {
    pjl.Feed(std::as_bytes(std::span(input.data() + from, cut - from)), status, sink);
    from = cut;
  }
  pjl.Feed(std::as_bytes(std::span(input.data() + from, input.size() - from)), status, sink);
  return {answers, pjl.deviceReports(), pjl.timedSeconds()};
}

// The name also becomes part of the googletest name, so it must be unique and hold only letters,
// digits and underscores.
struct Transcript {
  const char *name;
  std::string written;
  Outcome expected;
};

void PrintTo(const Transcript &t, std::ostream *os) {
  *os << t.name;
}

// The command at the end of this line does not start it, so it must get no answer.
const std::string kLongLine = std::string(600, 'x') + "@PJL INFO STATUS\n";

// The strings used here must be defined above, since globals of one source file are initialized in
// order. "@PJL INFO STATUS" has 16 characters, so padding it with kPjlLineMax - 16 spaces gives
// the longest line still read, and one more space gets it skipped. TIMED=3601 is ignored, not
// lowered to a limit. The literal is split after \x1b because the E that follows would otherwise
// be read as part of the hex escape.
const Transcript kTranscripts[] = {
    {"status", "@PJL INFO STATUS\r\n", {kStatus, false, 0}},
    {"status_lf_only", "@PJL INFO STATUS\n", {kStatus, false, 0}},
    {"after_exit_sequence", kUel + "@PJL INFO STATUS\n", {kStatus, false, 0}},
    {"commands_any_case", "@PJL info Status\n", {kStatus, false, 0}},
    {"prefix_upper_case_only", "@pjl INFO STATUS\n", {"", false, 0}},
    {"unfinished_line", "@PJL INFO STATUS", {"", false, 0}},
    {"longer_word", "@PJL INFO STATUSES\n", {"", false, 0}},
    {"extra_word", "@PJL INFO STATUS NOW\n", {"", false, 0}},
    {"no_space_after_prefix", "@PJLINFO STATUS\n", {"", false, 0}},
    {"twice", "@PJL INFO STATUS\n@PJL INFO STATUS\n", {kStatus + kStatus, false, 0}},
    {"device_on", "@PJL USTATUS DEVICE=ON\n", {"", true, 0}},
    {"device_verbose_spaced", "@PJL USTATUS DEVICE = VERBOSE\r\n", {"", true, 0}},
    {"device_off", "@PJL USTATUS DEVICE=ON\n@PJL USTATUS DEVICE=OFF\n", {"", false, 0}},
    {"timed", "@PJL USTATUS TIMED=30\n", {"", false, 30}},
    {"timed_off", "@PJL USTATUS TIMED=30\n@PJL USTATUS TIMED=0\n", {"", false, 0}},
    {"timed_too_long", "@PJL USTATUS TIMED=3601\n", {"", false, 0}},
    {"timed_not_a_number", "@PJL USTATUS TIMED=5s\n", {"", false, 0}},
    {"all_off", "@PJL USTATUS DEVICE=ON\n@PJL USTATUS TIMED=5\n@PJL USTATUSOFF\n", {"", false, 0}},
    {"module_sequence",
     kUel + "@PJL INFO STATUS\n@PJL USTATUS DEVICE=ON\n@PJL USTATUS PAGE=ON\n"
            "@PJL USTATUS TIMED=30\n",
     {kStatus, true, 30}},
    {"echo", "@PJL ECHO hello 42\n", {"@PJL ECHO hello 42\r\n\f", false, 0}},
    {"language_data_is_not_pjl", "@PJL ENTER LANGUAGE=PCL\n@PJL INFO STATUS\n", {"", false, 0}},
    {"exit_sequence_ends_data",
     "@PJL ENTER LANGUAGE = PCL\n\x1b"
     "E data" +
         kUel + "@PJL INFO STATUS\n",
     {kStatus, false, 0}},
    {"broken_exit_sequence_restarts",
     "@PJL ENTER LANGUAGE=PCL\n\x1b%-123\x1b%-12345X@PJL INFO STATUS\n",
     {kStatus, false, 0}},
    {"overlong_line_is_skipped", kLongLine + "@PJL INFO STATUS\n", {kStatus, false, 0}},
    {"exit_sequence_drops_an_unfinished_line",
     "job data, no line end" + kUel + "@PJL INFO STATUS\n",
     {kStatus, false, 0}},
    {"exit_sequence_drops_an_overlong_line",
     std::string(kPjlLineMax + 10, 'x') + kUel + "@PJL INFO STATUS\n",
     {kStatus, false, 0}},
    {"longest_line_counts",
     "@PJL INFO STATUS" + std::string(kPjlLineMax - 16, ' ') + "\n",
     {kStatus, false, 0}},
    {"one_byte_too_long",
     "@PJL INFO STATUS" + std::string(kPjlLineMax - 15, ' ') + "\n",
     {"", false, 0}},
    {"binary_noise", std::string("\0\xff\r\n\f@PJL\0INFO STATUS\n", 22), {"", false, 0}},
    {"pagecount", "@PJL INFO PAGECOUNT\n", {"@PJL INFO PAGECOUNT\r\nPAGECOUNT=0\r\n\f", false, 0}},
    {"id", "@PJL INFO ID\r\n", {"@PJL INFO ID\r\n\"Virtual Printer\"\r\n\f", false, 0}},
    {"config",
     "@PJL INFO CONFIG\n",
     {"@PJL INFO CONFIG\r\n" + PrinterFacts{}.config + "\f", false, 0}},
    {"pagecount_extra_word", "@PJL INFO PAGECOUNT NOW\n", {"", false, 0}},
};

class TranscriptTest : public ::testing::TestWithParam<Transcript> {};

TEST_P(TranscriptTest, Whole) {
  EXPECT_EQ(Interpret(GetParam().written), GetParam().expected);
}

// The stream is read the same wherever the host's writes happen to end.
TEST_P(TranscriptTest, SplitAnywhere) {
  const std::string &written = GetParam().written;
  for (std::size_t cut = 1; cut < written.size(); ++cut) {
    // ASSERT stops at the first cut that fails, so a broken transcript does not report every later
    // position as well.
    ASSERT_EQ(Interpret(written, {cut}), GetParam().expected) << "cut at " << cut;
  }
  // Single bytes also make a command span many calls, which one cut cannot show.
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < written.size(); ++cut) {
    everyByte.push_back(cut);
  }
  EXPECT_EQ(Interpret(written, everyByte), GetParam().expected) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Pjl, TranscriptTest, ::testing::ValuesIn(kTranscripts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PjlResponder, ReportsOnlyWhatWasAskedFor) {
  PjlResponder pjl;
  PrinterStatus status{40021, "CLOSE COVER", false};
  std::string answers;
  const AnswerSink sink{answers, 1 << 20};
  // Neither kind of report has been asked for yet, so both calls must leave the answers empty.
  pjl.StatusChanged(status, sink);
  pjl.TimedReport(status, sink);
  EXPECT_EQ(answers, "");

  const std::string on = "@PJL USTATUS DEVICE=ON\n@PJL USTATUS TIMED=10\n";
  pjl.Feed(std::as_bytes(std::span(on.data(), on.size())), status, sink);
  pjl.StatusChanged(status, sink);
  pjl.TimedReport(status, sink);
  // Both reports carry the same body and differ only in their first line. Switching them on
  // produced no answer of its own.
  const std::string body = "\r\nCODE=40021\r\nDISPLAY=\"CLOSE COVER\"\r\nONLINE=FALSE\r\n\f";
  EXPECT_EQ(answers, "@PJL USTATUS DEVICE" + body + "@PJL USTATUS TIMED" + body);
}

TEST(PjlResponder, ADroppedLinkForgetsHalfACommandButNotTheSettings) {
  PjlResponder pjl;
  std::string answers;
  const AnswerSink sink{answers, 1 << 20};
  // Ends inside printer language data with a command half written. Without the drop, the query
  // sent next would be taken as more of that data and get no answer.
  const std::string before = "@PJL USTATUS DEVICE=ON\n@PJL ENTER LANGUAGE=PCL\n@PJL INF";
  pjl.Feed(std::as_bytes(std::span(before.data(), before.size())), PrinterStatus{}, sink);
  pjl.DropPartialInput();
  const std::string after = "@PJL INFO STATUS\n";
  pjl.Feed(std::as_bytes(std::span(after.data(), after.size())), PrinterStatus{}, sink);
  EXPECT_EQ(answers, kStatus);
  // The request for device reports was made before the drop and is still in force.
  EXPECT_TRUE(pjl.deviceReports());
}

// Pages are the form feeds of what is printed: in a printer language after ENTER LANGUAGE,
// or plain text outside PJL, never those of a command line; wherever the writes end.
TEST(PjlResponder, CountsFormFeedsOfPrintDataOnly) {
  struct Case {
    const char *name;
    std::string written;
    std::uint64_t pages;
  };
  // The form feed inside ECHO belongs to a command line and counts as nothing, while text after a
  // finished command counts without any ENTER LANGUAGE. The last row gives 3 and 3 pages: the
  // count runs on from job to job, and two exit sequences in a row add nothing.
  const Case cases[] = {
      {"plain_text", "page one\fpage two\fpage three\f", 3},
      {"in_a_language",
       kUel +
           "@PJL ENTER LANGUAGE=PCL\n\x1b"
           "E1\f2\f" +
           kUel,
       2},
      {"command_line_feed", "@PJL ECHO a\fb\n", 0},
      {"after_a_command", "@PJL INFO STATUS\nx\fy\f", 2},
      {"two_jobs",
       kUel + "@PJL ENTER LANGUAGE=PCL\n\f\f\f" + kUel + kUel + "@PJL ENTER LANGUAGE=PCL\n\f\f\f" +
           kUel,
       6},
  };
  for (const Case &c : cases) {
    // Runs from 0 up to and including the full size, so an empty first or second piece is tried
    // too.
    for (std::size_t cut = 0; cut <= c.written.size(); ++cut) {
      PjlResponder pjl;
      std::string answers;
      const AnswerSink sink{answers, 1 << 20};
      pjl.Feed(std::as_bytes(std::span(c.written.data(), cut)), PrinterStatus{}, sink);
      pjl.Feed(std::as_bytes(std::span(c.written.data() + cut, c.written.size() - cut)),
               PrinterStatus{}, sink);
      ASSERT_EQ(pjl.pages(), c.pages) << c.name << " cut at " << cut;
    }
  }
}

// The counter answers what was printed; a refused query gets no answer at all, as from a
// model that does not know it, and the others still answer.
TEST(PjlResponder, AnswersTheCounterAndIgnoresRefusedQueries) {
  PjlResponder pjl;
  std::string answers;
  const AnswerSink sink{answers, 1 << 20};
  const auto feed = [&](std::string_view text) {
    pjl.Feed(std::as_bytes(std::span(text.data(), text.size())), PrinterStatus{}, sink);
  };
  // The newline after the second form feed ends the line of text, so that the query starts a line
  // of its own.
  feed("a\fb\f\n@PJL INFO PAGECOUNT\n");
  EXPECT_EQ(answers, "@PJL INFO PAGECOUNT\r\nPAGECOUNT=2\r\n\f");
  // The sink still refers to this string, so clearing it is enough to see only the next answers.
  answers.clear();
  // The facts can be changed between writes, and the next query already follows them.
  pjl.facts.refused = kRefusePageCount | kRefuseConfig;
  pjl.facts.model = "ZQ Marlin";
  feed("@PJL INFO PAGECOUNT\n@PJL INFO CONFIG\n@PJL INFO ID\n");
  EXPECT_EQ(answers, "@PJL INFO ID\r\n\"ZQ Marlin\"\r\n\f");
}

TEST(PjlResponder, AnswersThatDoNotFitAreDroppedWhole) {
  PjlResponder pjl;
  std::string answers;
  // One byte short of two answers: the first fits, and the second is left out entirely where a cut
  // one would mislead the host. The third finds no more room than the second did.
  const AnswerSink sink{answers, kStatus.size() * 2 - 1};
  const std::string three = "@PJL INFO STATUS\n@PJL INFO STATUS\n@PJL INFO STATUS\n";
  pjl.Feed(std::as_bytes(std::span(three.data(), three.size())), PrinterStatus{}, sink);
  EXPECT_EQ(answers, kStatus);
}

}  // namespace
}  // namespace tandril::vprinter
