// The backend run by hand as cupsd runs it (user lp, cupsd's variables, its own TMPDIR) and
// through a private cupsd's device listing: what it shows of hostile device IDs, of a URI
// libcups refuses and of settings it cannot read, and a copied job from an input that cannot
// be read twice.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "job_bytes.h"
#include "ports/port_wanted.h"
#include "ports/table_snapshot.h"
#include "support/child_process.h"
#include "support/cups_server.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"
#include "utf8_check.h"

namespace tandril::cupstest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::FileText;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;
using Clock = std::chrono::steady_clock;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kStop = 4;
constexpr int kRetry = 6;

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// One run of the backend.
struct Invocation {
  std::vector<std::string> args;                      // after argv[0]; none: discovery
  std::optional<std::string> uri = "tandril://LPT1";  // DEVICE_URI; nullopt: not set
  std::map<std::string, std::string> env;             // further variables, or replaced ones
  std::string tmpfsSize;  // set: TMPDIR is a tmpfs of this size, in a mount namespace of its own
  bool descriptor3Open = false;  // something on descriptor 3 (4 stays free), as a shell may leave
};

// A job of `copies` copies of `file`, as cupsd starts one.
Invocation JobOf(const std::string &file, int copies = 1) {
  Invocation run;
  run.args = {"1", "lp", "title", std::to_string(copies), "", file};
  return run;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

class BackendRun : public ::testing::Test {
 protected:
  void SetUp() override {
    printer_ = std::make_unique<VPrinterMount>(VPrinterMount::Access::kEveryone);
    ASSERT_TRUE(printer_->ok()) << printer_->error();
    ASSERT_TRUE(printer_->SetPresent(2, false));
    env_ = std::make_unique<TestEnvironment>();
    const passwd *lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr) << "no user lp";
    lp_ = *lp;
    ASSERT_EQ(chmod(env_->dir().c_str(), 0755), 0);
    ASSERT_EQ(chown(env_->dir().c_str(), lp_.pw_uid, lp_.pw_gid), 0);
    env_->WriteRegistry(true, false, printer_.get());
    settings_ = {{"TANDRIL_REGISTRY", env_->registryPath()},
                 {"TANDRIL_DB", env_->dbPath()},
                 {"TANDRIL_SHM_NAME", env_->shmName()}};
    // cupsd installs the backend as it runs it (ServerBin, the libraries in ../lib).
    cupsd_ = std::make_unique<CupsServer>(settings_);
    ASSERT_TRUE(cupsd_->ok()) << cupsd_->error();
    tmpDir_ = cupsd_->dir() + "/backend-tmp";
    ASSERT_EQ(mkdir(tmpDir_.c_str(), 0700), 0);
    ASSERT_EQ(chown(tmpDir_.c_str(), lp_.pw_uid, lp_.pw_gid), 0);
  }

  void TearDown() override {
    if (cupsd_ != nullptr && HasFailure()) {
      std::cerr << "--- cupsd error log, backends ---\n"
                << cupsd_->ErrorLogLines({"backend", "deviced"});
    }
    cupsd_.reset();
    env_.reset();
    printer_.reset();
  }

  // Starts the backend as user lp with what cupsd gives a backend; standard input from
  // `input` (-1: /dev/null).
  pid_t Start(const Invocation &run, int input = -1) {
    std::map<std::string, std::string> variables = settings_;
    variables.insert({{"PATH", "/usr/bin:/bin"},
                      {"HOME", tmpDir_},
                      {"TMPDIR", tmpDir_},
                      {"CUPS_SERVERBIN", cupsd_->dir() + "/bin"},
                      {"SOFTWARE", "CUPS/2.4"},
                      {"PRINTER", "raw1"}});
    if (run.uri) {
      variables["DEVICE_URI"] = *run.uri;
    }
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char *value = std::getenv(name)) {
        variables[name] = value;
      }
    }
    for (const auto &[name, value] : run.env) {
      variables[name] = value;
    }
    argv_ = {cupsd_->dir() + "/bin/backend/tandril"};
    argv_.insert(argv_.end(), run.args.begin(), run.args.end());
    envp_.clear();
    for (const auto &[name, value] : variables) {
      envp_.push_back(name + "=" + value);
    }
    outPath_ = cupsd_->dir() + "/backend.out";
    errPath_ = cupsd_->dir() + "/backend.err";
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int in = input >= 0 ? input : null;
    std::vector<char *> argp = Pointers(argv_);
    std::vector<char *> envp = Pointers(envp_);
    const std::string tmpfsOptions = "size=" + run.tmpfsSize + ",mode=0777";
    const bool tmpfs = !run.tmpfsSize.empty();
    const uid_t uid = lp_.pw_uid;
    const gid_t gid = lp_.pw_gid;
    const char *tmpDir = tmpDir_.c_str();
    const pid_t pid = testsupport::StartChild([&]() -> int {
      if (tmpfs && (unshare(CLONE_NEWNS) != 0 ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", tmpDir, "tmpfs", 0, tmpfsOptions.c_str()) != 0)) {
        return 125;
      }
      if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        return 126;
      }
      // cupsd's back and side channels are not there, as when run from a shell.
      close(3);
      close(4);
      if (run.descriptor3Open && dup2(0, 3) < 0) {
        return 124;
      }
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        return 126;
      }
      execve(argp[0], argp.data(), envp.data());
      return 127;
    });
    close(out);
    close(err);
    close(null);
    return pid;
  }

  Finished Wait(pid_t pid) {
    Finished finished;
    finished.status = testsupport::WaitChild(pid);
    finished.out = FileText(outPath_);
    finished.err = FileText(errPath_);
    return finished;
  }

  Finished Run(const Invocation &run, int input = -1) { return Wait(Start(run, input)); }

  std::string JobFile(const std::string &bytes) {
    const std::string path = cupsd_->dir() + "/job-" + std::to_string(files_++);
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), 0644);
    return path;
  }

  // The files left in the backend's TMPDIR.
  std::vector<std::string> LeftInTmp() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(tmpDir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::unique_ptr<VPrinterMount> printer_;
  std::unique_ptr<TestEnvironment> env_;
  std::unique_ptr<CupsServer> cupsd_;
  std::map<std::string, std::string> settings_;
  passwd lp_{};
  std::string tmpDir_;
  std::string outPath_;
  std::string errPath_;
  std::vector<std::string> argv_;
  std::vector<std::string> envp_;
  int files_ = 0;
};

// 20 bytes before the model and 100 'A' leave 135 of the driver's 255, an odd number: the
// cut falls inside an 'é'.
const std::string kLongModelId =
    "CMD:PJL;MFG:ZQX;MDL:" + Repeat("A", 100) + Repeat("\xc3\xa9", 200) + ";";

TEST_F(BackendRun, DiscoveryShowsValidUtf8ForHostileDeviceIds) {
  struct Case {
    const char *what;
    std::string id;
    std::string makeAndModel;  // as cupsd lists it
  };
  const std::string r = "\xef\xbf\xbd";
  const Case cases[] = {
      {"a model longer than the driver passes", kLongModelId,
       "ZQX " + Repeat("A", 100) + Repeat("\xc3\xa9", 11)},
      {"Latin-1, overlong, surrogate and control bytes",
       "CMD:PJL;MFG:Kestrel;MDL:Kestrel Caf\xe9 \xc0\xaf\xed\xa0\x80\x1b\xff;",
       "Kestrel Caf" + r + " " + r + r + r + r + r + " " + r},
  };
  for (std::size_t port = 0; port < std::size(cases); ++port) {
    ASSERT_TRUE(printer_->SetDeviceId(static_cast<int>(port), cases[port].id));
  }
  // A probe finds nothing on a port another process still holds (under load the virtual
  // printer hears of a close a moment late), so each listing is taken again, within a bound,
  // until it has both printers; every listing on the way must be valid UTF-8 all the same.
  auto listsBoth = [](const std::string &text, const std::string &before) {
    return text.find(before + "tandril://LPT1") != std::string::npos &&
           text.find(before + "tandril://LPT2") != std::string::npos;
  };
  auto until = [](const std::function<bool()> &done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  Invocation discovery;
  discovery.uri = std::nullopt;
  Finished listed;
  until([&] {
    listed = Run(discovery);
    EXPECT_EQ(listed.status, kOk) << listed.err;
    EXPECT_TRUE(cups::WellFormedUtf8(listed.out)) << listed.out;
    return listsBoth(listed.out, "direct ");
  });
  CommandResult shown;
  until([&] {
    shown = cupsd_->Client({"lpinfo", "-l", "-v"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_TRUE(cups::WellFormedUtf8(shown.output)) << shown.output;
    return listsBoth(shown.output, "uri = ");
  });
  for (std::size_t port = 0; port < std::size(cases); ++port) {
    const Case &c = cases[port];
    const std::string name = "LPT" + std::to_string(port + 1);
    EXPECT_THAT(listed.out, HasSubstr("direct tandril://" + name + " \"" + c.makeAndModel + "\""))
        << c.what;
    EXPECT_THAT(shown.output, HasSubstr("uri = tandril://" + name)) << c.what;
    EXPECT_THAT(shown.output, HasSubstr("make-and-model = " + c.makeAndModel + "\n")) << c.what;
  }
}

TEST_F(BackendRun, AUriLibcupsRefusesIsShownAsGivenAndStopsTheQueue) {
  const std::string file = JobFile("never printed");
  struct Case {
    std::optional<std::string> uri;
    std::string shown;
  };
  const Case cases[] = {
      {std::nullopt, "ERROR: DEVICE_URI is not set"},
      {"tandril://LPT1:", "ERROR: bad device URI \"tandril://LPT1:\": the port must be"},
      {"tandril://LPT\xc3\xa9", "ERROR: bad device URI \"tandril://LPT\\xc3\\xa9\": the port"},
      {"tandril://LPT1\x01", "ERROR: bad device URI \"tandril://LPT1\\x01\": the port"},
      {"", "ERROR: bad device URI \"\": not a tandril:// URI"},
  };
  for (const Case &c : cases) {
    Invocation run = JobOf(file);
    run.uri = c.uri;
    const Finished done = Run(run);
    EXPECT_EQ(done.status, kStop) << c.shown;
    EXPECT_THAT(done.err, HasSubstr(c.shown)) << done.err;
  }
  EXPECT_EQ(printer_->Received(0), "");
}

TEST_F(BackendRun, SettingsItCannotReadAreNamedAndStopTheQueue) {
  const std::string file = JobFile("never printed");
  const std::string unreadable = env_->registryPath();
  ASSERT_EQ(chmod(unreadable.c_str(), 0600), 0);  // root's alone
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {unreadable, "ERROR: cannot read the settings file " + unreadable +
                       ": Permission denied (the backend runs as user lp: let it read the file"},
      {env_->dir(),
       "ERROR: cannot read the settings file " + env_->dir() + ": not a regular file\n"},
  };
  for (const Case &c : cases) {
    Invocation run = JobOf(file);
    run.env["TANDRIL_REGISTRY"] = c.path;
    const Finished done = Run(run);
    EXPECT_EQ(done.status, kStop) << done.err;
    EXPECT_THAT(done.err, HasSubstr(c.shown)) << done.err;
    EXPECT_THAT(done.err, Not(HasSubstr("no usable device path"))) << done.err;
  }
  EXPECT_EQ(printer_->Received(0), "");
}

TEST_F(BackendRun, RunByHandItsOwnFilesAreNeverTakenForTheBackOrSideChannel) {
  const std::string job = JobBytes(20000, 8);
  const std::string file = JobFile(job);
  for (const bool descriptor3Open : {false, true}) {
    ASSERT_TRUE(printer_->ClearReceived(0));
    Invocation run = JobOf(file, 2);
    run.descriptor3Open = descriptor3Open;
    const Finished done = Run(run);
    EXPECT_EQ(done.status, kOk) << descriptor3Open << ": " << done.err;
    EXPECT_THAT(done.err, HasSubstr("INFO: sent 40000 bytes to LPT1")) << descriptor3Open;
    EXPECT_TRUE(printer_->Received(0) == job + job + std::string(testsupport::kJobEndQuery))
        << descriptor3Open;
  }
}

TEST_F(BackendRun, ACopiedJobFromAFifoPrintsEveryCopyOrNone) {
  const std::string job = JobBytes(64 * 1024, 5);
  const std::string fifo = cupsd_->dir() + "/job.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string rootsDir = cupsd_->dir() + "/roots-tmp";  // lp may not write here
  ASSERT_EQ(mkdir(rootsDir.c_str(), 0755), 0);
  struct Case {
    const char *what;
    int copies;
    std::string tmpfsSize;  // TMPDIR's room
    std::string tmpDir;     // set: TMPDIR there instead
    int status;
    int copiesReceived;
    std::string shown;
  };
  const Case cases[] = {
      {"two copies", 2, "", "", kOk, 2, "INFO: sent"},
      {"three copies", 3, "", "", kOk, 3, "INFO: sent"},
      {"one copy, read as it comes", 1, "", "", kOk, 1, "INFO: sent"},
      {"the disk fills while spooling", 2, "16k", "", kFailed, 0,
       "ERROR: cannot spool the job in " + tmpDir_ + ": No space left on device"},
      {"a TMPDIR it may not write", 2, "", rootsDir, kFailed, 0,
       "ERROR: cannot make a file in " + rootsDir + " to spool the job: Permission denied"},
  };
  // A backend that stops reading leaves the writer with EPIPE, not a signal.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  for (const Case &c : cases) {
    ASSERT_TRUE(printer_->ClearReceived(0));
    Invocation run = JobOf(fifo, c.copies);
    run.tmpfsSize = c.tmpfsSize;
    if (!c.tmpDir.empty()) {
      run.env["TMPDIR"] = c.tmpDir;
    }
    const pid_t pid = Start(run);
    ASSERT_GT(pid, 0);
    // The backend opens the FIFO for reading; the job is written into it as a producer would.
    int writer = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (writer < 0 && Clock::now() < deadline) {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_GE(writer, 0) << c.what << ": the backend never opened the FIFO";
    ASSERT_EQ(fcntl(writer, F_SETFL, 0), 0);
    std::size_t written = 0;
    while (written < job.size()) {
      const ssize_t n = write(writer, job.data() + written, job.size() - written);
      if (n <= 0) {
        break;  // the backend gave up reading
      }
      written += static_cast<std::size_t>(n);
    }
    close(writer);
    const Finished done = Wait(pid);
    EXPECT_EQ(done.status, c.status) << c.what << ": " << done.err;
    EXPECT_THAT(done.err, HasSubstr(c.shown)) << c.what;
    // The printer's model is not listed: it gets the job and no status request.
    // A job that went out whole ends with the page counter's query.
    const std::string expected = Repeat(job, static_cast<std::size_t>(c.copiesReceived)) +
                                 (c.status == kOk ? std::string(testsupport::kJobEndQuery) : "");
    const std::string received = printer_->Received(0);
    EXPECT_EQ(received.size(), expected.size()) << c.what << ": " << done.err;
    EXPECT_TRUE(received == expected) << c.what;
    EXPECT_THAT(LeftInTmp(), ::testing::IsEmpty()) << c.what;
  }
  sigaction(SIGPIPE, &before, nullptr);
}

// A copied job from a FIFO is spooled only once the printer is known: with no database to
// find it in, the backend gives up having read no more than the pipe held.
TEST_F(BackendRun, ACopiedJobFromAFifoIsNotSpooledBeforeThePrinterIsFound) {
  const std::string job = JobBytes(1024 * 1024, 5);
  const std::string fifo = cupsd_->dir() + "/late.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string notADatabase = JobFile("not a database, and never one");
  struct Case {
    const char *what;
    std::string location;
    int status;
  };
  const Case cases[] = {
      // Nothing listens on port 1 of the loopback address: refused at once.
      {"a server that cannot be reached", "postgresql://127.0.0.1:1/tandril?connect_timeout=2",
       kRetry},
      {"a file that is not a database", notADatabase, kStop},
  };
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  for (const Case &c : cases) {
    Invocation run = JobOf(fifo, 2);
    run.env["TANDRIL_DB"] = c.location;
    const pid_t pid = Start(run);
    ASSERT_GT(pid, 0);
    int writer = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (writer < 0 && Clock::now() < deadline) {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_GE(writer, 0) << c.what << ": the backend never opened the FIFO";
    ASSERT_EQ(fcntl(writer, F_SETFL, 0), 0);
    std::size_t written = 0;
    while (written < job.size()) {
      const ssize_t n = write(writer, job.data() + written, job.size() - written);
      if (n <= 0) {
        break;  // the backend is gone
      }
      written += static_cast<std::size_t>(n);
    }
    close(writer);
    const Finished done = Wait(pid);
    EXPECT_EQ(done.status, c.status) << c.what << ": " << done.err;
    EXPECT_THAT(done.err, HasSubstr("ERROR: ")) << c.what;
    // Spooled first, the whole job would have been read before the lookup failed.
    EXPECT_LT(written, job.size()) << c.what << ": " << done.err;
    EXPECT_EQ(printer_->Received(0), "") << c.what;
    EXPECT_THAT(LeftInTmp(), ::testing::IsEmpty()) << c.what;
  }
  sigaction(SIGPIPE, &before, nullptr);
}

// Answers that earlier processes asked for and never read wait in the printer: a job must go
// by the printer's state as it is now, and no stale answer may enter the history.
TEST_F(BackendRun, AJobTakesThePrintersNewestStatusNotAnswersLeftWaiting) {
  auto answer = [](std::string_view header, int code, std::string_view display) {
    return std::string(header) + "\r\nCODE=" + std::to_string(code) + "\r\nDISPLAY=\"" +
           std::string(display) + "\"\r\nONLINE=FALSE\r\n\f";
  };
  struct Case {
    const char *what;
    const char *deviceId;
    std::string waiting;   // queued before the second job, oldest first
    std::uint32_t newest;  // what the second job must record
    const char *shown;     // cupsd is told this
    const char *notShown;  // and never this
  };
  const Case cases[] = {
      // The open asks again (a lone process starts with a fresh table): the answer to that.
      {"a listed model, asked at the open", "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;",
       answer("@PJL INFO STATUS", 40021, "PRINTER OPEN") +
           answer("@PJL INFO STATUS", 42101, "PAPER JAM") +
           answer("@PJL USTATUS DEVICE", 41201, "LOAD TRAY 2"),
       10006, "toner-low", "door-open"},
      // Nothing is asked: what waited is all the printer said, and its last word counts.
      {"an unlisted model, not asked", "MFG:ZQX;MDL:Other;CMD:PJL;CLS:PRINTER;",
       answer("@PJL INFO STATUS", 42101, "PAPER JAM") +
           answer("@PJL USTATUS DEVICE", 40021, "PRINTER OPEN"),
       40021, "door-open", "media-jam-error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A database of its own: the printer registers afresh with its model, at a first job.
    for (const char *suffix : {"", "-wal", "-shm"}) {
      fs::remove(env_->dbPath() + suffix);
    }
    ASSERT_TRUE(printer_->SetDeviceId(0, c.deviceId));
    ASSERT_TRUE(printer_->SetStatus(0, "10001 TRUE READY"));
    const Finished first = Run(JobOf(JobFile("a page\f")));
    ASSERT_EQ(first.status, kOk) << first.err;

    ASSERT_TRUE(printer_->SetStatus(0, "10006 TRUE TONER LOW"));
    ASSERT_TRUE(printer_->QueueBackchannel(0, c.waiting));
    const Finished done = Run(JobOf(JobFile("a page\f")));
    ASSERT_EQ(done.status, kOk) << done.err;
    EXPECT_THAT(done.err, HasSubstr(c.shown));
    EXPECT_THAT(done.err, ::testing::Not(HasSubstr(c.notShown)));

    ASSERT_EQ(DBOpen(env_->dbPath().c_str()), DB_OK) << DBLastError();
    PeripheralRecord records[3];
    uint32_t total = 0;
    ASSERT_EQ(DBListRecords(records, 3, &total), DB_OK) << DBLastError();
    PeripheralId lpt1 = 0;
    for (uint32_t i = 0; i < total && i < 3; ++i) {
      lpt1 = std::string(records[i].port) == "LPT1" ? records[i].id : lpt1;
    }
    StatusRecord history[8];
    ASSERT_EQ(DBStatusHistory(lpt1, history, 8, &total), DB_OK) << DBLastError();
    DBClose();
    std::set<std::uint32_t> codes;
    for (uint32_t i = 0; i < total && i < 8; ++i) {
      codes.insert(history[i].code);
    }
    // The first job's own answer, and the second's newest word; none that waited before.
    EXPECT_EQ(codes, (std::set<std::uint32_t>{10001, c.newest}));
  }
}

// tandril watch's status poll beside print jobs: a job that finds the port held by the poll
// waits for it rather than be put off by cupsd's retry interval, and a TZN printer is sent
// no PJL, as tandril status sends it none.
TEST_F(BackendRun, TheWatchPollNeverCostsAJobAndSendsATznPrinterNothing) {
  ASSERT_TRUE(printer_->SetPjl(0, false));  // no answer: the poll holds the port its whole wait
  ASSERT_TRUE(printer_->SetDeviceId(1, "MFG:ZQ;MDL:ZQ T40;CMD:TZN;"));
  ASSERT_TRUE(printer_->SetPresent(1, true));
  env_->WriteRegistry(true, true, printer_.get());
  std::ofstream(env_->registryPath(), std::ios::app)
      << "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Watch]\n\"StatusPollSeconds\"=dword:00000005\n";
  const Finished first = Run(JobOf(JobFile("a page\f")));
  ASSERT_EQ(first.status, kOk) << first.err;
  const std::string discoverLog = env_->dir() + "/discover.log";
  const int discover = testsupport::StartLogged({testsupport::CliPath(), "discover"}, discoverLog);
  ASSERT_EQ(testsupport::WaitChild(discover), 0) << FileText(discoverLog);
  ASSERT_THAT(FileText(discoverLog), HasSubstr("LPT2"));
  ASSERT_TRUE(printer_->ClearReceived(0));
  ASSERT_TRUE(printer_->ClearReceived(1));

  const std::string watchLog = env_->dir() + "/watch.log";
  const int watch = testsupport::StartLogged({testsupport::CliPath(), "watch"}, watchLog);
  ASSERT_GT(watch, 0);
  // Its first discovery finds both before the jobs begin (one that finds a port held passes
  // it over until the next).
  for (int i = 0; i < 600 && FileText(watchLog).find("LPT1: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_THAT(FileText(watchLog), HasSubstr("LPT1: "));
  // Jobs one after another until the poll has gone round twice between them: each round
  // either asks the printer in a pause between jobs, or finds a job coming while it holds the
  // port and gives the port up to it (the job says it waited). Each job takes far less than
  // a round.
  const auto asked = [&] {
    const std::string received = printer_->Received(0);
    std::size_t count = 0;
    for (std::size_t at = received.find("@PJL INFO STATUS"); at != std::string::npos;
         at = received.find("@PJL INFO STATUS", at + 1)) {
      ++count;
    }
    return count;
  };
  const auto start = Clock::now();
  int jobs = 0;
  std::size_t waited = 0;  // jobs that found the poll holding the port
  while (Clock::now() < start + std::chrono::seconds(60) &&
         (asked() + waited < 2 || Clock::now() < start + std::chrono::seconds(12))) {
    const Finished done = Run(JobOf(JobFile("page " + std::to_string(jobs) + "\f")));
    EXPECT_EQ(done.status, kOk) << "job " << jobs << ": " << done.err;
    if (done.err.find("in use; waiting") != std::string::npos) {
      ++waited;
    }
    ++jobs;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  testsupport::StopChild(watch, std::chrono::milliseconds(3000));
  EXPECT_GT(jobs, 5);
  // The poll went round meanwhile, between the jobs or in their way; every job's bytes
  // reached the printer.
  EXPECT_GE(asked() + waited, 2u) << FileText(watchLog);
  const std::string received = printer_->Received(0);
  for (int job = 0; job < jobs; ++job) {
    EXPECT_NE(received.find("page " + std::to_string(job) + "\f"), std::string::npos) << job;
  }
  EXPECT_EQ(printer_->Received(1).find("@PJL"), std::string::npos) << printer_->Received(1);
}

// A job that comes while the poll holds the port (a printer that gives no PJL answer, so
// the poll would hold it its whole 2 s wait) marks the port wanted; the poll gives it up at
// its next look, and the job has it long before the poll's wait would have ended.
TEST_F(BackendRun, AJobTakesThePortFromTheWatchPollAtOnce) {
  ASSERT_TRUE(printer_->SetPjl(0, false));
  env_->WriteRegistry(true, true, printer_.get());
  std::ofstream(env_->registryPath(), std::ios::app)
      << "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Watch]\n\"StatusPollSeconds\"=dword:00000005\n";
  // The first job registers the printer, learns its silence to the page count, and makes
  // the shared table as lp: root's watch then makes it its own and shares it.
  const Finished first = Run(JobOf(JobFile("a page\f")));
  ASSERT_EQ(first.status, kOk) << first.err;
  const std::string watchLog = env_->dir() + "/watch.log";
  const int watch = testsupport::StartLogged({testsupport::CliPath(), "watch"}, watchLog);
  ASSERT_GT(watch, 0);
  // Its first discovery holds the ports too, and gives nothing up early: the rounds begin
  // once it has passed.
  for (int i = 0; i < 600 && FileText(watchLog).find("LPT1: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_THAT(FileText(watchLog), HasSubstr("LPT1: "));
  const auto pollHolds = [&] {
    const posix::TableSnapshot table = posix::SnapshotTable(env_->shmName());
    return table.status == posix::SnapshotStatus::kOk && table.slots[0].inUse == 1 &&
           table.slots[0].holderPid == static_cast<std::uint32_t>(watch);
  };
  // Without the mark the poll holds the port for its whole wait after the query; a job's
  // mark that comes within this of the hold's start would then stand at least as long again.
  constexpr auto kPollWait = std::chrono::milliseconds(2000);
  constexpr auto kEarlyMark = std::chrono::milliseconds(1000);
  int caught = 0;
  const auto testEnd = Clock::now() + std::chrono::seconds(90);
  for (int round = 0; caught < 2 && Clock::now() < testEnd; ++round) {
    // The poll's next hold of LPT1, within two of its rounds.
    const auto limit = Clock::now() + std::chrono::seconds(12);
    bool held = pollHolds();
    while (!held && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      held = pollHolds();
    }
    ASSERT_TRUE(held) << "the poll never held LPT1: " << FileText(watchLog);
    const auto heldAt = Clock::now();
    // The job runs while this thread watches for its mark and for the poll letting go.
    const pid_t job = Start(JobOf(JobFile("page " + std::to_string(round) + "\f")));
    ASSERT_GT(job, 0);
    std::optional<Clock::time_point> markedAt;
    std::optional<Clock::time_point> releasedAt;
    int status = -1;
    for (;;) {
      int raw = 0;
      const pid_t ended = waitpid(job, &raw, WNOHANG);
      if (ended == job) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        break;
      }
      ASSERT_EQ(ended, 0) << "lost the job's process";
      const auto now = Clock::now();
      if (!markedAt && posix::WantedMarkReader().Read(0) == static_cast<std::uint32_t>(job)) {
        markedAt = now;
      }
      if (markedAt && !releasedAt && !pollHolds()) {
        releasedAt = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string err = FileText(errPath_);
    ASSERT_EQ(status, kOk) << err;
    EXPECT_NE(printer_->Received(0).find("page " + std::to_string(round) + "\f"),
              std::string::npos);
    if (err.find("in use; waiting") == std::string::npos || !markedAt || !releasedAt ||
        *markedAt - heldAt > kEarlyMark) {
      continue;  // the job came too late in the poll's hold to show anything this round
    }
    ++caught;
    const auto gaveUp =
        std::chrono::duration_cast<std::chrono::milliseconds>(*releasedAt - *markedAt);
    std::printf("the poll let the port go %lld ms after the job marked it\n",
                static_cast<long long>(gaveUp.count()));
    // Left to its wait it would hold on for a second more at least; heeding the mark at its
    // next read, it lets go in a fraction of that, even on a loaded machine.
    EXPECT_LT(gaveUp, kPollWait - kEarlyMark) << err;
  }
  testsupport::StopChild(watch, std::chrono::milliseconds(3000));
  EXPECT_EQ(caught, 2) << FileText(watchLog);
  // Each job took its mark off once it had the port.
  EXPECT_EQ(posix::WantedMarkReader().Read(0), 0u);
  EXPECT_EQ(FileText(watchLog).find("tandril:"), std::string::npos) << FileText(watchLog);
}

// A holder may let the port go between a job's failed open and its look at why: the job
// opens it again rather than give up. The printer refuses two opens as busy: the job's look
// before the channel, and the channel's open; the look after that finds it free.
TEST_F(BackendRun, AJobOpensAgainWhenThePortIsLetGoBetweenItsOpenAndItsLook) {
  const Finished first = Run(JobOf(JobFile("a page\f")));
  ASSERT_EQ(first.status, kOk) << first.err;
  ASSERT_TRUE(printer_->ClearReceived(0));
  ASSERT_TRUE(printer_->WriteCtl(0, vprinter::CtlFile::kBusyOpens, "2"));
  const Finished done = Run(JobOf(JobFile("the second page\f")));
  EXPECT_EQ(done.status, kOk) << done.err;
  EXPECT_THAT(done.err, Not(HasSubstr("cannot open a channel"))) << done.err;
  EXPECT_NE(printer_->Received(0).find("the second page\f"), std::string::npos);
  EXPECT_EQ(printer_->ReadCtl(0, vprinter::CtlFile::kBusyOpens), "0\n");
}

// The page counter is read at the end of each job and recorded; a printer that does not
// answer costs one wait, at its first job, and is not asked again; a TZN printer is never
// asked anything in PJL.
TEST_F(BackendRun, JobsEndWithThePageCountOfPrintersThatAnswerIt) {
  env_->WriteRegistry(true, true, printer_.get());
  struct Case {
    const char *what;
    const char *deviceId;
    const char *refuse;                   // the printer's pjl_refuse
    std::vector<std::uint64_t> readings;  // the counts recorded, oldest first
    std::size_t queries;                  // INFO PAGECOUNT lines received in all
  };
  const Case cases[] = {
      {"answers", "MFG:ZQX;MDL:Other;CMD:PJL;CLS:PRINTER;", "", {3, 6}, 2},
      {"ignores the count", "MFG:ZQX;MDL:Other;CMD:PJL;CLS:PRINTER;", "PAGECOUNT", {}, 1},
      {"a TZN printer", "MFG:ZQ;MDL:ZQ Kestrel;CMD:TZN,PJL;CLS:PRINTER;", "", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *suffix : {"", "-wal", "-shm"}) {
      fs::remove(env_->dbPath() + suffix);
    }
    ASSERT_TRUE(printer_->SetDeviceId(0, c.deviceId));
    ASSERT_TRUE(printer_->WriteCtl(0, "pagecount", "0"));
    ASSERT_TRUE(printer_->WriteCtl(0, "pjl_refuse", c.refuse));
    std::string received;
    for (int job = 0; job < 2; ++job) {
      ASSERT_TRUE(printer_->ClearReceived(0));
      const Finished done = Run(JobOf(JobFile("one\ftwo\fthree\f")));
      ASSERT_EQ(done.status, kOk) << done.err;
      received += printer_->Received(0);
    }
    std::size_t queries = 0;
    for (std::size_t at = received.find("@PJL INFO PAGECOUNT"); at != std::string::npos;
         at = received.find("@PJL INFO PAGECOUNT", at + 1)) {
      ++queries;
    }
    EXPECT_EQ(queries, c.queries);
    if (std::string_view(c.deviceId).find("TZN") != std::string_view::npos) {
      EXPECT_EQ(received.find("@PJL"), std::string::npos) << received;
    }
    ASSERT_EQ(DBOpen(env_->dbPath().c_str()), DB_OK) << DBLastError();
    PeripheralRecord record{};
    uint32_t total = 0;
    ASSERT_EQ(DBListRecords(&record, 1, &total), DB_OK) << DBLastError();
    ASSERT_EQ(total, 1u);
    CounterReading readings[4];
    ASSERT_EQ(DBCounterHistory(record.id, readings, 4, &total), DB_OK) << DBLastError();
    DBClose();
    std::vector<std::uint64_t> counts;
    for (uint32_t i = total; i > 0; --i) {
      counts.push_back(readings[i - 1].pages);
    }
    EXPECT_EQ(counts, c.readings);
  }
}

// A database that holds every write (another process in the middle of a transaction, as a
// long `tandril db copy` would): the job's bytes go out at once and whole, its status records
// wait a bounded time and are dropped with one line, and SIGTERM still ends a job at once.
TEST_F(BackendRun, ADatabaseThatHoldsItsWritesNeverHoldsTheJob) {
  ASSERT_TRUE(printer_->SetDeviceId(0, "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;"));
  ASSERT_TRUE(printer_->SetStatus(0, "10001 TRUE READY"));
  // Registered by a first job, while the database takes writes.
  const Finished first = Run(JobOf(JobFile("a page\f")));
  ASSERT_EQ(first.status, kOk) << first.err;

  sqlite3 *holder = nullptr;
  ASSERT_EQ(sqlite3_open(env_->dbPath().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto notRecorded = [](const std::string &err) {
    std::size_t lines = 0;
    for (std::size_t at = err.find("not recorded"); at != std::string::npos;
         at = err.find("not recorded", at + 1)) {
      ++lines;
    }
    return lines;
  };

  // Each write waits out the 2 s busy timeout: a job that waited for its status record, or
  // for its page count's, would take twice that.
  const std::string bytes = JobBytes(256 * 1024, 33);
  ASSERT_TRUE(printer_->ClearReceived(0));
  ASSERT_TRUE(printer_->SetStatus(0, "10006 TRUE TONER LOW"));
  const auto start = Clock::now();
  const Finished done = Run(JobOf(JobFile(bytes)));
  const auto took = Clock::now() - start;
  EXPECT_EQ(done.status, kOk) << done.err;
  EXPECT_NE(printer_->Received(0).find(bytes), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(3)) << done.err;
  EXPECT_EQ(notRecorded(done.err), 1u) << done.err;

  // Fed by a filter that is still writing: SIGTERM ends the job within 2 s, a record waiting.
  int feed[2];
  ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
  ASSERT_TRUE(printer_->ClearReceived(0));
  ASSERT_TRUE(printer_->SetStatus(0, "40021 FALSE PRINTER OPEN"));
  Invocation run = JobOf("");
  run.args.pop_back();
  const pid_t pid = Start(run, feed[0]);
  close(feed[0]);
  const std::string part = JobBytes(64 * 1024, 34);
  ASSERT_EQ(write(feed[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
  for (int i = 0; i < 100 && printer_->Received(0).find(part) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(printer_->Received(0).find(part), std::string::npos);
  const auto sent = Clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const Finished cancelled = Wait(pid);
  const auto ended = Clock::now() - sent;
  close(feed[1]);
  EXPECT_EQ(cancelled.status, kRetry) << cancelled.err;
  EXPECT_LT(ended, std::chrono::seconds(2)) << cancelled.err;

  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

}  // namespace
}  // namespace tandril::cupstest
