// The first hour of an administrator, as the command answers it: discovery that says why a
// port gave nothing, every printer's status at a glance, forgetting an entry and unsetting a
// port, the hints for a slip, and database copies that say what they changed.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

// Runs the tandril command through RunCli against a virtual printer and checks its exit code, its
// output and the files it leaves. A test usually writes the registry switches, runs discover to
// fill the database, then checks what verbs such as list, status, forget or db copy make of it.
// The runs of one test share state through the registry and database files in env_, so their order
// matters. In these tests exit 1 goes with an unreachable printer, 2 with wrong arguments, 3 with
// something not found and 4 with a module or database that cannot be used.
bool Exists(const std::string &path) {
  struct stat st {};
  // Any failure of stat counts as absent, and a symbolic link is followed, so a dangling one
  // counts as absent too.
  return stat(path.c_str(), &st) == 0;
}

// The id of the first peripheral `list --json` shows on `port`, 0 when none.
unsigned IdOn(const std::string &port) {
  // The answer comes from the database, not from probing, so a test must have run discover first.
  // A failed run prints no matching entry and so also ends as 0.
  const CliRun run = RunCli({"--json", "list"});
  const std::size_t at = run.out.find("\"port\":\"" + port + "\"");
  // Searches backwards from the port to the start of its own entry, which works because "id" is
  // the first key of each entry. When the port is missing, at is npos and rfind searches from the
  // end and may hit another entry, so the return tests both positions.
  const std::size_t entry = run.out.rfind("{\"id\":", at);
  // The six characters skipped are {"id": and stoul stops at the comma after the digits, so
  // {"id":7,"port":"LPT1" gives 7.
  return at == std::string::npos || entry == std::string::npos
             ? 0
             : static_cast<unsigned>(std::stoul(run.out.substr(entry + 6)));
}

// Gives each test its own virtual printer and its own registry and database. Printer index n
// stands behind port LPT(n+1), so SetPresent(1, false) takes away the printer on LPT2.
class CliAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs the command
    // without a working mount.
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    // The tests rely on ZQ Marlin being on LPT1 and a second printer on LPT2. LPT3 has no device
    // file until a test makes index 2 present.
    ASSERT_TRUE(SetTwoPrinters(printer_));
  }
  VPrinterMount printer_;
  // Declared after printer_, so it is destroyed first and the mount outlives the environment that
  // refers to it.
  TestEnvironment env_;
};

TEST_F(CliAdminTest, DiscoverSaysWhyEachEmptyPortGaveNothing) {
  struct Case {
    const char *label;
    bool pjl;
    const char *lpt2;  // what LPT2 is mapped to; null: the printer's lp1
    bool lpt2Present;
    std::vector<std::string> says;  // lines on stdout
    const char *json;               // in discover --json
  };
  // Never created. It is a named string because the case table keeps a pointer into it, which must
  // stay valid until the loop ends.
  const std::string missing = env_.dir() + "/no-such-device";
  // In the first case LPT3 has no device file either, yet the expected reason is the switches:
  // that reason is given ahead of a missing device. The second and third cases reach the same
  // no-device reason for LPT2 in two ways, by a wrong mapping and by an absent printer.
  const Case cases[] = {
      {"both switches off",
       false,
       nullptr,
       true,
       {"no peripherals found", "LPT1: both switches are off", "LPT2: both switches are off",
        "LPT3: both switches are off"},
       "\"reason\":\"switches-off\""},
      {"a port mapped to a missing file",
       true,
       missing.c_str(),
       true,
       {"LPT2: no device file " + missing, "LPT3: no device file"},
       "{\"port\":\"LPT2\",\"reason\":\"no-device\""},
      {"a port with no printer behind it",
       true,
       nullptr,
       false,
       {"LPT2: no device file", "LPT3: no device file"},
       "{\"port\":\"LPT2\",\"reason\":\"no-device\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Presence and registry are set again for each case because printer_ and env_ live through the
    // whole loop and would carry over what the case before left.
    ASSERT_TRUE(printer_.SetPresent(1, c.lpt2Present));
    env_.WriteRegistry(c.pjl, false, &printer_);
    if (c.lpt2 != nullptr) {
      // Must follow WriteRegistry, since it edits the registry file just written. The exit of 0
      // also shows that config accepts a path with no device behind it.
      ASSERT_EQ(RunCli({"config", "port", "LPT2", c.lpt2}).exit, 0);
    }
    // The database is kept between cases, and from the second case on it holds the printer of
    // LPT1. Without --rescan the third case would not be probed.
    const CliRun run = RunCli({"discover", "--rescan"});
    EXPECT_EQ(run.exit, 0) << Describe(run);
    // An empty port is a normal result, so the reasons belong on stdout and stderr stays empty.
    EXPECT_EQ(run.err, "");
    for (const std::string &line : c.says) {
      EXPECT_THAT(run.out, HasSubstr(line)) << Describe(run);
    }
    // A port that gave something has no line of why not.
    if (c.pjl) {
      EXPECT_THAT(run.out, HasSubstr("ZQ Marlin")) << Describe(run);
      EXPECT_THAT(run.out, Not(HasSubstr("LPT1:"))) << Describe(run);
    }
    const CliRun json = RunCli({"--json", "discover", "--rescan"});
    EXPECT_EQ(json.exit, 0) << Describe(json);
    EXPECT_THAT(json.out, HasSubstr(c.json)) << Describe(json);
  }

  // Without --rescan the module does not probe a database that holds peripherals; the host
  // still says what keeps a port empty, and "not probed" only where nothing else does.
  ASSERT_TRUE(printer_.SetPresent(1, true));
  // Starts from what the last case left: PJL on and only the printer of LPT1 in the database. The
  // printer of LPT2 is back but no scan has seen it, which is what makes "not probed" the right
  // answer for that port.
  const CliRun plain = RunCli({"discover"});
  EXPECT_EQ(plain.exit, 0) << Describe(plain);
  EXPECT_THAT(plain.out, HasSubstr("LPT2: not probed")) << Describe(plain);
  EXPECT_THAT(plain.out, HasSubstr("LPT3: no device file " + printer_.DevicePath(2)))
      << Describe(plain);
}

TEST_F(CliAdminTest, StatusShowsEveryPrinterForgetRemovesOne) {
  env_.WriteRegistry(true, true, &printer_);
  ASSERT_EQ(RunCli({"discover"}).exit, 0);
  // Taken before the forget, because afterwards the list no longer gives this identifier and the
  // later checks still need it.
  const unsigned lpt1 = IdOn("LPT1");
  ASSERT_NE(lpt1, 0u);

  const CliRun status = RunCli({"status", "--timeout", "2"});
  EXPECT_EQ(status.exit, 0) << Describe(status);
  EXPECT_THAT(status.out, HasSubstr("STATE")) << Describe(status);
  EXPECT_THAT(status.out, HasSubstr("ZQ Marlin")) << Describe(status);
  EXPECT_THAT(status.out, HasSubstr("Orvale P20")) << Describe(status);
  EXPECT_THAT(status.out, HasSubstr("free")) << Describe(status);
  EXPECT_THAT(status.out, HasSubstr("10001")) << Describe(status);
  const CliRun json = RunCli({"--json", "status", "--timeout", "2"});
  EXPECT_EQ(json.exit, 0) << Describe(json);
  // One unbroken piece of JSON, so the order of the keys is checked along with their values.
  EXPECT_THAT(json.out, HasSubstr("\"port\":\"LPT1\",\"state\":\"free\",\"holder\":null"));
  EXPECT_THAT(json.out, HasSubstr("\"answered\":true,\"code\":10001"));

  // The fleet view names this host by its name too, beside the identifier its rows carry.
  char name[256] = "";
  // gethostname need not terminate a name it cuts short. The array starts zeroed and the last byte
  // is held back, so the string ends in any case.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const CliRun fleet = RunCli({"--json", "list", "--all-hosts"});
  EXPECT_THAT(fleet.out, HasSubstr("\"hostName\":\"" + std::string(name) + "\""))
      << Describe(fleet);
  EXPECT_THAT(RunCli({"list", "--all-hosts"}).out, HasSubstr(" (" + std::string(name) + ")"));

  const CliRun forget = RunCli({"forget", std::to_string(lpt1)});
  EXPECT_EQ(forget.exit, 0) << Describe(forget);
  EXPECT_THAT(forget.out,
              HasSubstr("forgot peripheral " + std::to_string(lpt1) + " (ZQ Marlin on LPT1)"));
  // The printer is still attached, but list reads the database and does not probe, so the
  // forgotten entry stays away until another discover.
  EXPECT_EQ(IdOn("LPT1"), 0u);
  EXPECT_NE(IdOn("LPT2"), 0u);
  const CliRun again = RunCli({"forget", std::to_string(lpt1)});
  // The identifier is well formed but no longer known, hence 3 and not the 2 that a malformed one
  // gets.
  EXPECT_EQ(again.exit, 3) << Describe(again);
  ExpectOneErrorLine(again, "forget again");
}

// Where a printer cannot be asked, status says why in its row and print and status say it in
// their one line: the device file that is not there, a printer that speaks no PJL.
TEST_F(CliAdminTest, StatusAndPrintSayWhyAPrinterCannotBeReached) {
  // The CMD field names TZN and no PJL, which leads to the "not asked: TZN" row below. The
  // identity is set before the printer appears, so discovery cannot see another one.
  ASSERT_TRUE(printer_.SetDeviceId(2, "MFG:ZQ;MDL:ZQ T40;CMD:TZN;"));
  ASSERT_TRUE(printer_.SetPresent(2, true));
  env_.WriteRegistry(true, true, &printer_);
  ASSERT_EQ(RunCli({"discover"}).exit, 0);
  const unsigned lpt1 = IdOn("LPT1");
  const unsigned lpt2 = IdOn("LPT2");
  ASSERT_NE(IdOn("LPT3"), 0u);
  ASSERT_NE(lpt2, 0u);
  // Must come after discover: the database then still lists the printer of LPT2 while its device
  // file is gone. Taken away earlier, it would never get the identifier asserted above.
  ASSERT_TRUE(printer_.SetPresent(1, false));
  const std::string lp1 = printer_.DevicePath(1);

  const CliRun all = RunCli({"status", "--timeout", "2"});
  EXPECT_EQ(all.exit, 0) << Describe(all);
  // A free port of the virtual printer has no lines to give, and says so.
  EXPECT_THAT(all.out, ContainsRegex("LPT1 +free +not available +10001 +[^\n]+ +- *\n"))
      << Describe(all);
  EXPECT_THAT(all.out, ContainsRegex("LPT2 +free +- +- +- +- +no device file ")) << Describe(all);
  // The path is checked as plain text and not within the pattern above, where a dot in it would
  // match any character.
  EXPECT_THAT(all.out, HasSubstr("no device file " + lp1)) << Describe(all);
  EXPECT_THAT(all.out, ContainsRegex("LPT3 +free +not available +- +- +- +not asked: TZN\n"))
      << Describe(all);
  const CliRun json = RunCli({"--json", "status", "--timeout", "2"});
  EXPECT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out, HasSubstr("\"lines\":{\"available\":false,\"source\":\"port\"}"));
  // An unreachable printer still gets a full row, with null for each value that could not be read
  // and the cause in "reason" and "problem".
  EXPECT_THAT(json.out, HasSubstr("\"lines\":null,\"answered\":false,\"code\":null,"
                                  "\"display\":null,\"online\":null,\"reason\":\"no-device\","
                                  "\"problem\":\"no device file " +
                                  lp1));

  const std::string job = env_.dir() + "/job.prn";
  WriteFile(job, "job");
  // print and status fail at the same step, opening the channel, so one expected message serves
  // both. Asked for a single printer, status exits 1, whereas the status of all printers above
  // exits 0 with the same device missing.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"print", std::to_string(lpt2), job},
        std::vector<std::string>{"status", std::to_string(lpt2), "--timeout", "1"}}) {
    SCOPED_TRACE(args.front());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exit, 1) << Describe(run);
    ExpectOneErrorLine(run, args.front());
    EXPECT_THAT(run.err, HasSubstr("cannot open a channel to peripheral " + std::to_string(lpt2) +
                                   " on LPT2: no device file " + lp1))
        << Describe(run);
  }
  // The same job goes through on LPT1, so the failure above belongs to LPT2 alone.
  EXPECT_EQ(RunCli({"print", std::to_string(lpt1), job}).exit, 0);
}

TEST_F(CliAdminTest, ConfigUnsetsAPortAndShowsAZeroSwitchAsOff) {
  env_.WriteRegistry(false, false, nullptr);
  ASSERT_EQ(RunCli({"config", "port", "LPT1", "/dev/usb/lp7"}).exit, 0);
  ASSERT_THAT(RunCli({"config"}).out, HasSubstr("/dev/usb/lp7"));
  const CliRun unset = RunCli({"config", "port", "LPT1", "--unset"});
  EXPECT_EQ(unset.exit, 0) << Describe(unset);
  EXPECT_THAT(unset.out, HasSubstr("LPT1 unset: the default /dev/lp0 again"));
  const CliRun shown = RunCli({"config"});
  EXPECT_THAT(shown.out, Not(HasSubstr("/dev/usb/lp7"))) << Describe(shown);
  EXPECT_THAT(shown.out, HasSubstr("/dev/lp0 (default)")) << Describe(shown);
  // A path together with --unset contradicts itself, and the next call gives neither; both are
  // refused as wrong usage.
  EXPECT_EQ(RunCli({"config", "port", "LPT1", "/dev/x", "--unset"}).exit, 2);
  EXPECT_EQ(RunCli({"config", "port", "LPT1"}).exit, 2);

  // As shipped: the value is there and zero. That is simply off.
  ASSERT_EQ(RunCli({"config", "pjl", "off"}).exit, 0);
  EXPECT_EQ(RunCli({"config", "pjl"}).out, "pjl off\n");
}

TEST_F(CliAdminTest, MistakesAreAnsweredWithWhatWasMeant) {
  struct Case {
    std::vector<std::string> args;
    const char *says;
  };
  // The slips differ in kind: a letter too many, an option cut short, two letters swapped, an
  // argument left out and one that is not a number.
  const Case cases[] = {
      {{"statuss"}, "unknown verb 'statuss'; did you mean 'status'?"},
      {{"list", "--al"}, "unknown option '--al' for list; did you mean '--all-hosts'?"},
      {{"config", "prot"}, "did you mean 'port'?"},
      {{"forget"}, "ID is required"},
      {{"forget", "x"}, "bad peripheral id 'x'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.exit, 2) << Describe(run);
    ExpectOneErrorLine(run, c.says);
    EXPECT_THAT(run.err, HasSubstr(c.says)) << Describe(run);
  }
  // A verb's help names the global options it uses.
  EXPECT_THAT(RunCli({"list", "--help"}).out,
              HasSubstr("Global options it uses (before or after the verb): --db, --json; the "
                        "others are ignored"));
}

// One prefix of every global option serves every verb, as an alias or a script's would; the
// module may also come from TANDRIL_MODULE.
TEST_F(CliAdminTest, EveryVerbTakesEveryGlobalOption) {
  env_.WriteRegistry(true, false, &printer_);
  // A database other than the default one, so that the checks after the loop can tell which of the
  // two was used.
  const std::string db = env_.dir() + "/prefixed.db";
  const std::vector<std::string> prefix = {"--module",   testsupport::ModulePath(), "--db", db,
                                           "--registry", env_.registryPath()};
  // The order matters: discover creates the database that list, status and db copy then read, and
  // db copy would exit 3 without its source. Each verb runs twice, so the second copy meets a
  // target that already holds everything and must still exit 0.
  const std::vector<std::vector<std::string>> verbs = {
      {"discover"},
      {"list"},
      {"ports"},
      {"config"},
      {"config", "pjl", "on"},
      {"config", "port", "LPT3", "--unset"},
      {"status", "--timeout", "1"},
      {"db", "copy", db, env_.dir() + "/copy.db"},
  };
  for (const std::vector<std::string> &verb : verbs) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), verb.begin(), verb.end());
    SCOPED_TRACE(verb.front() + (verb.size() > 1 ? " " + verb[1] : ""));
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exit, 0) << Describe(run);
    // With --json first as well.
    args.insert(args.begin(), "--json");
    const CliRun json = RunCli(args);
    EXPECT_EQ(json.exit, 0) << Describe(json);
  }
  // The verbs that use --db used the one named, not TANDRIL_DB's.
  EXPECT_THAT(RunCli({"--db", db, "list"}).out, HasSubstr("ZQ Marlin"));
  // The default database has no such printer, which shows that the discover above wrote only to
  // the one named by --db.
  EXPECT_THAT(RunCli({"list"}).out, Not(HasSubstr("ZQ Marlin")));

  // The file exists but is no shared object, so the failure comes from loading it and not from
  // finding it.
  const std::string notModule = env_.dir() + "/not-a-module.so";
  WriteFile(notModule, "text");
  ASSERT_EQ(setenv("TANDRIL_MODULE", notModule.c_str(), 1), 0);
  const CliRun fromEnvironment = RunCli({"discover"});
  // Run while the variable still names the bad file, so success shows that --module takes
  // precedence over it.
  const CliRun named = RunCli({"--module", testsupport::ModulePath(), "discover"});
  // Cleared before the results are checked, and with no ASSERT in between that could return early
  // and leave the variable set for later tests in this process.
  unsetenv("TANDRIL_MODULE");
  EXPECT_EQ(fromEnvironment.exit, 4) << Describe(fromEnvironment);
  EXPECT_THAT(fromEnvironment.err, HasSubstr("cannot load module " + notModule));
  EXPECT_EQ(named.exit, 0) << Describe(named);
}

TEST_F(CliAdminTest, DatabaseErrorsNameTheLocationAskedForOnce) {
  env_.WriteRegistry(false, false, nullptr);
  ASSERT_EQ(RunCli({"list"}).exit, 0);  // TANDRIL_DB's file exists
  // Far beyond the 4096 bytes Linux allows for a path and the 255 for one name.
  const std::string tooLong = env_.dir() + "/" + std::string(5000, 'x') + ".db";
  const CliRun refused = RunCli({"--db", tooLong, "list"});
  EXPECT_EQ(refused.exit, 4) << Describe(refused);
  ExpectOneErrorLine(refused, "too long");
  // The default database exists and is usable, but the message must speak of the location that was
  // asked for.
  EXPECT_THAT(refused.err, Not(HasSubstr(env_.dbPath()))) << Describe(refused);
  EXPECT_THAT(refused.err, HasSubstr("longer than")) << Describe(refused);

  const std::string unusable = env_.dir() + "/folder.db";
  ASSERT_EQ(mkdir(unusable.c_str(), 0700), 0);
  const CliRun once = RunCli({"--db", unusable, "list"});
  EXPECT_EQ(once.exit, 4) << Describe(once);
  ExpectOneErrorLine(once, "a folder");
  const std::size_t first = once.err.find(unusable);
  // Needed for the next check: with first at npos, first + 1 wraps round to 0, the second search
  // finds nothing as well, and a message without the path would pass.
  ASSERT_NE(first, std::string::npos) << Describe(once);
  EXPECT_EQ(once.err.find(unusable, first + 1), std::string::npos) << Describe(once);
}

TEST_F(CliAdminTest, DbCopySaysWhatItChangedAndNeverMakesItsSource) {
  env_.WriteRegistry(true, false, &printer_);
  // Leaves one printer to discover, which the exact "copied 1 peripheral" below depends on.
  ASSERT_TRUE(printer_.SetPresent(1, false));
  ASSERT_EQ(RunCli({"discover"}).exit, 0);
  const std::string target = env_.dir() + "/copy.db";

  const std::string mistyped = env_.dir() + "/peripherls.db";
  const CliRun missing = RunCli({"db", "copy", mistyped, target});
  EXPECT_EQ(missing.exit, 3) << Describe(missing);
  ExpectOneErrorLine(missing, "missing source");
  EXPECT_THAT(missing.err, HasSubstr("no database at " + mistyped));
  // A failed copy must create neither file. An empty database left at the mistyped path would let
  // the same slip succeed next time.
  EXPECT_FALSE(Exists(mistyped));
  EXPECT_FALSE(Exists(target));

  const CliRun first = RunCli({"db", "copy", env_.dbPath(), target});
  EXPECT_EQ(first.exit, 0) << Describe(first);
  // The host's name, recorded at discovery, comes along.
  EXPECT_EQ(first.out, "copied 1 peripheral from " + env_.dbPath() + " to " + target +
                           "\nwith this host's name\n");
  // The target now holds the entry, so nothing is copied and the one found there is counted
  // instead. The line about the host's name is gone too, as the exact comparison shows.
  const CliRun second = RunCli({"db", "copy", env_.dbPath(), target});
  EXPECT_EQ(second.exit, 0) << Describe(second);
  EXPECT_EQ(second.out, "copied 0 peripherals from " + env_.dbPath() + " to " + target +
                            " (1 was there already)\n");
  const CliRun json = RunCli({"--json", "db", "copy", env_.dbPath(), target});
  EXPECT_THAT(json.out, HasSubstr("\"copied\":0,\"unchanged\":1,\"otherHosts\":0"));
}

}  // namespace
}  // namespace tandril::clitest
