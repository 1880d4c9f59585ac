// The installed bash completion, as bash runs it: it offers what the parser takes, for every
// verb, and nothing the parser would refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tandril::cli {
namespace {

using ::testing::IsSupersetOf;

// What the completion offers for the command line `words` (the last one being completed).
std::set<std::string> Offered(const std::vector<std::string> &words) {
  // Each word goes in single quotes with no escaping, so a test word must not contain a single
  // quote. An empty word becomes '' and still counts as an array element.
  std::string array;
  for (const std::string &w : words) {
    array += " '" + w + "'";
  }
  // COMP_CWORD has to be the index of the last element: with three words it is 2. An empty
  // COMPREPLY still makes printf write one blank line.
  const std::string script = "source '" TANDRIL_BASH_COMPLETION_FILE "'; COMP_WORDS=(" + array +
                             "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _tandril; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\"";
  FILE *out = popen(("bash -c " +
                     [&] {
                       // popen hands the command to sh, which must pass the script on to bash as
                       // one argument. Each single quote inside it closes the string, adds an
                       // escaped quote and opens the string again.
                       std::string quoted = "'";
                       for (const char c : script) {
                         quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                       }
                       return quoted + "'";
                     }())
                        .c_str(),
                    "r");
  std::set<std::string> offered;
  if (out == nullptr) {
    return offered;
  }
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string word(line);
    if (!word.empty() && word.back() == '\n') {
      word.pop_back();
    }
    // Dropping blank lines is what turns "no candidates" into an empty set.
    if (!word.empty()) {
      offered.insert(word);
    }
  }
  pclose(out);
  return offered;
}

std::vector<std::string> Split(std::string_view words) {
  std::vector<std::string> out;
  std::istringstream in{std::string(words)};
  for (std::string w; in >> w;) {
    out.push_back(w);
  }
  return out;
}

// The parser's own view: each verb's options, its sub-verbs, and the globals it takes.
TEST(BashCompletion, OffersWhatTheParserTakesForEveryVerb) {
  Parsed parsed;
  CLI::App app;
  DefineCommandLine(app, parsed);
  for (const VerbEntry &entry : VerbTable()) {
    SCOPED_TRACE(std::string(entry.words));
    const CLI::App *verb = &app;
    for (const std::string &word : Split(entry.words)) {
      // CLI11 throws when the name is unknown, so a table entry that the parser does not define
      // fails the test here.
      verb = verb->get_subcommand(word);
    }
    std::set<std::string> expected;
    // Only long names are expected. CLI11 keeps them without their dashes, hence the prefix;
    // positionals have none and add nothing.
    for (const CLI::Option *option : verb->get_options()) {
      for (const std::string &name : option->get_lnames()) {
        expected.insert("--" + name);
      }
    }
    // The empty filter matters: without an argument CLI11 returns the subcommands found by a
    // parse, and nothing has been parsed here.
    for (const CLI::App *sub : verb->get_subcommands({})) {
      expected.insert(sub->get_name());
    }
    for (const std::string_view global : entry.globals) {
      expected.emplace(global);
    }
    std::vector<std::string> line = {"tandril"};
    for (const std::string &word : Split(entry.words)) {
      line.push_back(word);
    }
    // An empty last word is the cursor after a blank, so no prefix narrows the offer.
    line.push_back("");
    const std::set<std::string> offered = Offered(line);
    // Extra candidates pass this check; the loop below limits them for the four global options
    // only.
    EXPECT_THAT(offered, IsSupersetOf(expected));
    // A global the verb refuses is not offered.
    for (const std::string_view global : {kModuleOption, kDbOption, kRegistryOption, kJsonOption}) {
      if (expected.count(std::string(global)) == 0) {
        EXPECT_EQ(offered.count(std::string(global)), 0u) << global;
      }
    }
  }
}

TEST(BashCompletion, CompletesWordsInTheirPlace) {
  struct Case {
    std::vector<std::string> line;
    std::set<std::string> offered;
  };
  const Case cases[] = {
      {{"tandril", "sta"}, {"status"}},
      {{"tandril", "--db", "x.db", "fo"}, {"forget"}},
      {{"tandril", "config", "p"}, {"pjl", "port"}},
      {{"tandril", "config", "pjl", "o"}, {"on", "off"}},
      {{"tandril", "config", "port", "LPT"}, {"LPT1", "LPT2", "LPT3"}},
      {{"tandril", "config", "port", "LPT1", "--u"}, {"--unset"}},
      {{"tandril", "discover", "--port", ""}, {"LPT1", "LPT2", "LPT3"}},
      {{"tandril", "list", "--a"}, {"--all-hosts"}},
  };
  // Here the sets must be equal, so one extra candidate fails the case. In the "--db" line, "x.db"
  // must be passed over as the option's value for "fo" to be completed as a verb.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.back());
    EXPECT_EQ(Offered(c.line), c.offered);
  }
}

}  // namespace
}  // namespace tandril::cli
