// Whether a job's PJL questions still wait for an answer, whatever the blocks it is sent in.
#include "common/pjl_questions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tandril::host {
namespace {

// The sequence that switches a printer to PJL. Several rows leave it out, and their commands count
// all the same as long as "@PJL" starts a line.
constexpr std::string_view kExit = "\x1b%-12345X";

// Sends `job` cut into blocks of `block` bytes (0: whole), then receives `answers`.
PjlQuestions After(std::string_view job, std::size_t block, std::string_view answers) {
  // The order follows a real job: all blocks sent, then Finished, then the answers. Finished
  // matters for a last line with no line end: "@PJL INQUIRE COPIES" is still counted as a
  // question.
  PjlQuestions questions;
  for (std::size_t at = 0; at < job.size();) {
    // For the last block `at` may step past the end; substr cuts the length to what is left and
    // the loop then stops. An empty job sends nothing.
    const std::size_t n = block == 0 ? job.size() : block;
    questions.Sent(job.substr(at, n));
    at += n;
  }
  questions.Finished();
  questions.Received(answers);
  return questions;
}

// An answer settles a question only when it is of the matching kind and complete up to its form
// feed.
TEST(PjlQuestionsTest, AJobWaitsOnlyUntilItsLastQuestionIsAnswered) {
  const std::string info = std::string(kExit) + "@PJL INFO ID\n@PJL INFO STATUS\n";
  const std::string idAnswer = "@PJL INFO ID\r\n\"ZQ Marlin\"\r\n\f";
  const std::string statusAnswer = "@PJL INFO STATUS\r\nCODE=10001\r\n\f";
  struct Case {
    const char *what;
    std::string job;
    std::string answers;
    bool pending;
  };
  // A status block does not settle an echo, and the ID answer leaves the STATUS question open.
  // USTATUS PAGE=ON waits for a first report, while the OFF forms wait for nothing. The prefix
  // must be "@PJL" in capitals at the start of a line; the command after it may be in lower case.
  const Case cases[] = {
      {"no PJL at all", "plain text\n\x0c", "", false},
      {"PJL that asks nothing",
       std::string(kExit) + "@PJL ENTER LANGUAGE=PCL\n\x1b"
                            "E",
       "", false},
      {"two questions, no answer", info, "", true},
      {"two questions, one answer", info, idAnswer, true},
      {"two questions, the second half in", info, idAnswer + "@PJL INFO STATUS\r\nCODE=1", true},
      {"two questions, both answered", info, idAnswer + statusAnswer, false},
      {"an echo", "@PJL ECHO job 7\n", "@PJL ECHO job 7\r\n\f", false},
      {"an echo, answered by a status report", "@PJL echo job 7\n", statusAnswer, true},
      {"reports turned on", "@PJL USTATUS PAGE=ON\n", "", true},
      {"reports turned on, one came", "@PJL USTATUS PAGE=ON\n", "@PJL USTATUS PAGE\r\n1\r\n\f",
       false},
      {"reports turned off", "@PJL USTATUS DEVICE=OFF\n@PJL USTATUSOFF\n", "", false},
      {"a prefix inside data is no command", "data @PJL INFO ID\n", "", false},
      {"the prefix in lower case is no command", "@pjl INFO ID\n", "", false},
      {"a question without a line end", "@PJL INQUIRE COPIES", "", true},
  };
  for (const Case &c : cases) {
    // Blocks of one byte cut every prefix and keyword apart, so the outcome must not depend on a
    // command arriving in one call.
    for (const std::size_t block :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
      EXPECT_EQ(After(c.job, block, c.answers).AnswerPending(), c.pending);
    }
  }
}

TEST(PjlQuestionsTest, TheModulesStatusRequestWaitsForItsAnswerAcrossReads) {
  PjlQuestions questions;
  EXPECT_FALSE(questions.AnswerPending());
  // Registers a question that is not in the job's own bytes. The 65536 zero bytes sent next must
  // neither add a question nor clear this one.
  questions.Asked(PjlQuestion::kInfo);
  questions.Sent(std::string(1 << 16, '\0'));  // a job that asks nothing itself
  EXPECT_TRUE(questions.AnswerPending());
  // One byte per read, and pending after each. The view points at the loop's own copy of the
  // character, so Received has to take what it needs before it returns.
  for (const char c : std::string_view("@PJL INFO STATUS\r\nCODE=10001\r\n")) {
    questions.Received(std::string_view(&c, 1));
    EXPECT_TRUE(questions.AnswerPending());
  }
  // The form feed ends the block, and only then is the question settled.
  questions.Received("\f");
  EXPECT_FALSE(questions.AnswerPending());
}

}  // namespace
}  // namespace tandril::host
