// The size of a job's next write, after each write's outcome.
#include "common/write_sizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandril::host {
namespace {

using std::chrono::milliseconds;

// One step of a case: the outcome handed to After(), and the size next() must then give.
struct Write {
  std::uint32_t asked;
  std::uint32_t moved;
  milliseconds took;
  std::uint32_t next;  // the size after it
};

struct SizerCase {
  const char *what;
  std::vector<Write> writes;
};

// With a base of 100 and a largest of 1000, the rows fix the edges: 20 ms still counts as quick
// and 21 ms does not, 800 goes to 1000 instead of 1600, and a single byte short (399 of 400) is
// enough to halve.
TEST(WriteSizer, GrowsWhileThePrinterKeepsUpAndShrinksWhenItTakesPart) {
  const SizerCase cases[] = {
      {"doubles on whole quick writes, up to the largest",
       {{100, 100, milliseconds(1), 200},
        {200, 200, milliseconds(0), 400},
        {400, 400, milliseconds(20), 800},
        {800, 800, milliseconds(1), 1000},
        {1000, 1000, milliseconds(1), 1000}}},
      {"a whole but slow write keeps the size",
       {{100, 100, milliseconds(1), 200}, {200, 200, milliseconds(21), 200}}},
      {"a part taken halves it, never below the base",
       {{100, 100, milliseconds(1), 200},
        {200, 200, milliseconds(1), 400},
        {400, 399, milliseconds(1), 200},
        {200, 0, milliseconds(900), 100},
        {100, 1, milliseconds(900), 100}}},
      {"the smaller tail of a block says nothing about keeping up",
       {{100, 100, milliseconds(1), 200}, {50, 50, milliseconds(1), 200}}},
  };
  for (const SizerCase &c : cases) {
    WriteSizer sizer(100, 1000);
    ASSERT_EQ(sizer.next(), 100u) << c.what;
    // The writes of a case share one sizer, so each row starts from the size the row before it
    // left.
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      const Write &w = c.writes[i];
      sizer.After(w.asked, w.moved, w.took);
      EXPECT_EQ(sizer.next(), w.next) << c.what << ", write " << i;
    }
  }
}

TEST(WriteSizer, AZeroBaseIsOneByte) {
  // The base is raised to 1 and the largest to the base, so growth has nowhere to go: a size of 0
  // would never move a byte.
  WriteSizer sizer(0, 0);
  EXPECT_EQ(sizer.next(), 1u);
  sizer.After(1, 1, milliseconds(0));
  EXPECT_EQ(sizer.next(), 1u);
}

}  // namespace
}  // namespace tandril::host
