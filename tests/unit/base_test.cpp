// The dependency-free pieces every program shares: ASCII case folding and the descriptor owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

#include "base/ascii_text.h"
#include "base/unique_fd.h"

namespace tandril {
namespace {

TEST(AsciiTextTest, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"LPT1", "lpt1", true},
      {"Software\\Tandril", "SOFTWARE\\tandril", true},
      {"", "", true},
      {"LPT", "LPT1", false},
      // The bytes next to the letter ranges, and bytes above 0x7f, compare exactly.
      {"@[`{", "`{@[", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc4", "\xe4", false},
      {"a\0b", std::string_view("A\0B", 3), false},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(StartsWithIgnoringCase("DWORD:00000001", "dword:"));
  EXPECT_FALSE(StartsWithIgnoringCase("dwor", "dword:"));
  static_assert(AsciiUpper('z') == 'Z' && AsciiLower('Z') == 'z' && AsciiUpper('{') == '{');
}

TEST(UniqueFdTest, ClosesOnceAndReportsTheClose) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  UniqueFd moved(std::move(writer));
  EXPECT_FALSE(writer.valid());
  EXPECT_EQ(moved.get(), fds[1]);
  EXPECT_EQ(moved.close(), 0);
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(moved.close(), 0);  // nothing left to close
  // The write end is closed: the read end sees the end of the pipe.
  char byte = 0;
  EXPECT_EQ(read(reader.get(), &byte, 1), 0);
  const int raw = reader.release();
  EXPECT_FALSE(reader.valid());
  EXPECT_NE(fcntl(raw, F_GETFD), -1);  // released, not closed
  UniqueFd again(raw);
  again.reset();
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace tandril
