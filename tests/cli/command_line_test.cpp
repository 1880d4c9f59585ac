// The command line's own help: the closest verb or option to a slip, the tool's style for
// CLI11's messages, and the per-user database of earlier versions pointed out once.
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/legacy_database.h"

namespace tandril::cli {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kVerbs = {"discover", "list",  "forget", "db",  "print",
                                         "status",   "ports", "config", "demo"};

// A slip is a swapped, missing or extra letter, a wrong capital, or a longer word that starts with
// the verb, as "configure" does with "config". "s" begins "status" yet must give nothing, so a
// shared start alone is not enough.
TEST(ClosestWord, SuggestsOnlyForASlip) {
  struct Case {
    const char *typed;
    const char *meant;  // "" when nothing is near enough
  };
  const Case cases[] = {
      {"statuss", "status"},   {"stauts", "status"},    {"Status", "status"},
      {"lsit", "list"},        {"discovr", "discover"}, {"prot", ""},
      {"dem", "demo"},         {"xyzzy", ""},           {"s", ""},
      {"configure", "config"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ClosestWord(c.typed, kVerbs), c.meant);
  }
  const std::vector<std::string> options = {"--all-hosts", "--db", "--json", "--module"};
  // Seven characters short of "--all-hosts", yet still expected to find it.
  EXPECT_EQ(ClosestWord("--al", options), "--all-hosts");
  EXPECT_EQ(ClosestWord("--jsno", options), "--json");
  EXPECT_EQ(ClosestWord("--verbose", options), "");
}

// A capital before a small letter is lowered; "ID" must stay as it is, and so must a text that
// starts with no letter or is empty.
TEST(InToolStyle, LowersOnlyASentenceCapital) {
  EXPECT_EQ(InToolStyle("The following argument was not expected: x"),
            "the following argument was not expected: x");
  EXPECT_EQ(InToolStyle("ID is required"), "ID is required");
  EXPECT_EQ(InToolStyle("--timeout: not a number"), "--timeout: not a number");
  EXPECT_EQ(InToolStyle(""), "");
}

// Both sides are compared as sorted lists, so order is free, but a verb missing from one side or
// listed twice there fails.
TEST(VerbTable, EveryVerbIsOnTheCommandLineAndTheOtherWayRound) {
  Parsed parsed;
  CLI::App app;
  DefineCommandLine(app, parsed);
  std::vector<std::string> defined;
  // The empty filter asks CLI11 for every defined subcommand; without it only parsed ones come
  // back, and nothing is parsed here.
  for (const CLI::App *verb : app.get_subcommands({})) {
    // A verb with subcommands counts only through them, as "verb sub"; config is the exception and
    // counts by itself as well.
    if (verb->get_subcommands({}).empty() || verb->get_name() == "config") {
      defined.push_back(verb->get_name());
    }
    for (const CLI::App *sub : verb->get_subcommands({})) {
      defined.push_back(verb->get_name() + " " + sub->get_name());
    }
  }
  std::vector<std::string> tabled;
  for (const VerbEntry &entry : VerbTable()) {
    tabled.emplace_back(entry.words);
  }
  std::sort(defined.begin(), defined.end());
  std::sort(tabled.begin(), tabled.end());
  EXPECT_EQ(defined, tabled);
}

// Each test gets its own directory, so a marker left by one cannot silence the note in another.
class LegacyDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tandril-legacy.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LegacyDatabase, PointedOutOnceWithTheCopyLine) {
  const std::string legacy = (dir_ / "peripherals.db").string();
  const std::string current = "/var/lib/tandril/peripherals.db";
  // Asked before the file exists: this call must not use up the one note expected after the file
  // is created.
  EXPECT_EQ(host::LegacyDatabaseNotice(legacy, current), "") << "no file, no note";
  std::ofstream(legacy) << "x";
  const std::string note = host::LegacyDatabaseNotice(legacy, current);
  EXPECT_NE(note.find("tandril db copy " + legacy + " " + current), std::string::npos) << note;
  EXPECT_EQ(host::LegacyDatabaseNotice(legacy, current), "") << "said once";
  EXPECT_TRUE(fs::exists(legacy + ".noticed"));
  EXPECT_EQ(host::LegacyDatabaseNotice(current, current), "");
}

// A relative XDG_STATE_HOME counts as unset, so the path falls back to .local/state under HOME.
TEST_F(LegacyDatabase, PathFollowsTheEarlierDefault) {
  struct Case {
    std::string state;  // XDG_STATE_HOME, empty: unset
    std::string home;
    std::string expected;
  };
  const std::string d = dir_.string();
  const Case cases[] = {
      {d + "/state", d + "/home", d + "/state/tandril/peripherals.db"},
      {"", d + "/home", d + "/home/.local/state/tandril/peripherals.db"},
      {"relative", d + "/home", d + "/home/.local/state/tandril/peripherals.db"},
  };
  // Copied into strings because setenv may invalidate what getenv returned; the copies are put
  // back after the loop.
  const std::string oldState = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
  const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    c.state.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", c.state.c_str(), 1);
    setenv("HOME", c.home.c_str(), 1);
    // EXPECT lets the loop go on after a mismatch, so the restore below still runs.
    EXPECT_EQ(host::LegacyDatabasePath(), c.expected);
  }
  oldState.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", oldState.c_str(), 1);
  setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
}  // namespace tandril::cli
