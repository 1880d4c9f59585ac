// demo: the typical road on a machine without a printer. Two virtual printers, one of a
// listed model on LPT1 and one of an unlisted model on LPT2, are discovered; only the
// listed one receives the status request; then a channel carries a small job and the
// printer's status answer. Everything lives in a temporary directory that goes at the end.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/module_settings.h"
#include "base/port_names.h"
#include "cli/demo_stage.h"
#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/peripheral_view.h"
#include "cli/registry_config.h"
#include "cli/status_query.h"
#include "cli/status_view.h"
#include "cli/verbs.h"
#include "common/channel_io.h"
#include "common/escape.h"
#include "ports/registry_edit.h"
#include "ports/registry_reader.h"
#include "vprinter/client.h"

namespace tandril::cli {
namespace {

using vprinter::CtlFile;

// SetUp looks for this program in the directory host::ProgramDirectory() returns, so the two have
// to be installed side by side.
constexpr std::string_view kVPrinterProgram = "tandril-vprinter";
// The model name appears twice, in the MDL field here and in kListedModel, which only feeds the
// printed text. Change both together. That the model is listed is not checked up front:
// CheckStatusRequests finds out from the bytes LPT1 received.
constexpr std::string_view kListedDeviceId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";
constexpr std::string_view kListedModel = "ZQ Marlin";
constexpr std::string_view kUnlistedDeviceId = "MFG:Orvale;MDL:Orvale P20;CMD:PJL,PCL;CLS:PRINTER;";
constexpr std::string_view kUnlistedModel = "Orvale P20";
// Port indexes count from zero while the printed names count from one: index 0 is shown as LPT1, 1
// as LPT2, 2 as LPT3. The same index picks the device path and the control files of a port.
constexpr int kListedPort = 0;
constexpr int kUnlistedPort = 1;
constexpr int kEmptyPort = 2;

// A short PJL job: enter PCL, one line of text, a page eject, end of job.
constexpr std::string_view kJob =
    "\x1b%-12345X@PJL JOB NAME=\"tandril demo\"\n"
    "@PJL ENTER LANGUAGE=PCL\n"
    "\x1b"
    "EHello from the tandril demo.\r\n\f"
    "\x1b%-12345X@PJL EOJ NAME=\"tandril demo\"\n"
    "\x1b%-12345X";
constexpr auto kStallTimeout = std::chrono::seconds(10);
constexpr auto kStatusTimeout = std::chrono::seconds(5);

// Everything the demo sets up, torn down in reverse order whatever happens.
struct Stage {
  // Members are destroyed in reverse order after the destructor's body, so the directory goes
  // last, when the printer has been unmounted from it and the database closed.
  TempDirectory dir;
  vprinter::Client printer;
  std::string shmName;
  // Set only once StartHost has succeeded; until then the destructor leaves DBClose out.
  bool databaseOpen = false;

  Stage() = default;
  // A copy would close, unmount and unlink the same things a second time.
  Stage(const Stage &) = delete;
  Stage &operator=(const Stage &) = delete;
  ~Stage() {
    if (databaseOpen) {
      DBClose();
    }
    printer.Unmount();
    // Empty until SetUp has chosen a name, so a setup that failed earlier has nothing to unlink.
    if (!shmName.empty()) {
      ::shm_unlink(shmName.c_str());
    }
  }
};

// Flushes on each call so the text of a step is out before the step itself, which may wait for
// seconds. Write errors are ignored: with SIGPIPE ignored, a closed pipe does not keep the demo
// from its cleanup.
void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Shows bytes one line of the original per output line, escaped, indented.
void ShowBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // The newline stays with its piece, so it is escaped and shown too; a last piece without one
    // is taken whole. kJob, for example, comes out as five pieces of 38, 24, 32, 39 and 9 bytes,
    // 142 in all.
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
    Say("      " + host::EscapeText(bytes.substr(0, take)) + "\n");
    bytes.remove_prefix(take);
  }
}

// The registry the module will read: both switches on, and each port name mapped to a device path
// of the virtual printer instead of a real device. The switch data goes in unquoted, so
// kSwitchOnData must already be in registry file form; the paths are quoted here.
std::string RegistryText(const vprinter::Client &printer) {
  std::string text = "REGEDIT4\n\n";
  for (const std::string_view key : {kPjlSwitchKey, kTznSwitchKey}) {
    text +=
        fmt::format("[{}]\n\"{}\"={}\n\n", posix::MachineKeyPath(key), kSwitchValue, kSwitchOnData);
  }
  text += fmt::format("[{}]\n", posix::MachineKeyPath(kPortsKey));
  for (int i = 0; i < kPortCount; ++i) {
    text += fmt::format("\"{}\"={}\n", kPortNames[i],
                        posix::QuoteRegistryString(printer.DevicePath(i)));
  }
  return text;
}

// Builds the stage in order of dependence: directory, mounted printer, control files, registry,
// environment, and then the host, which needs them all. On failure it returns false and undoes
// nothing itself; the Stage destructor takes down whatever had been set up.
bool SetUp(Stage &stage, const GlobalOptions &global, host::Module &module) {
  // After a Ctrl-C the demo says it was interrupted, not what the interruption cut short.
  auto failed = [](const host::Error &error) {
    if (!Interrupted()) {
      Fail(kExitFailed, error.message);
    }
    return false;
  };
  if (const host::Result<void> created = stage.dir.Create(); !created) {
    return failed(created.error());
  }
  const std::string &dir = stage.dir.path();
  vprinter::MountRequest request;
  request.program = host::ProgramDirectory() + "/" + std::string(kVPrinterProgram);
  request.dir = dir + "/mnt";
  request.logPath = dir + "/vprinter.log";
  // A Ctrl-C at the terminal is the demo's: it then unmounts in order.
  request.ownProcessGroup = true;
  // Mount is handed the function, not its present value, so it can ask again while it waits.
  request.cancelled = Interrupted;
  if (const host::Result<void> mounted = stage.printer.Mount(request); !mounted) {
    return failed(mounted.error());
  }
  const struct {
    int index;
    CtlFile file;
    std::string_view content;
  } writes[] = {{kListedPort, CtlFile::kDeviceId, kListedDeviceId},
                {kListedPort, CtlFile::kPresent, "1"},
                {kUnlistedPort, CtlFile::kDeviceId, kUnlistedDeviceId},
                {kUnlistedPort, CtlFile::kPresent, "1"},
                {kEmptyPort, CtlFile::kPresent, "0"}};
  // Rows are written in order, so each printer has its device ID before it is marked present. The
  // third port is marked absent explicitly, which gives discovery an empty port to probe.
  for (const auto &w : writes) {
    if (const host::Result<void> written = stage.printer.Write(w.index, w.file, w.content);
        !written) {
      return failed(written.error());
    }
  }

  const std::string registry = dir + "/registry.reg";
  if (const host::Result<void> written = WriteRegistryFile(registry, RegistryText(stage.printer));
      !written) {
    return failed(written.error());
  }
  const std::string database = dir + "/peripherals.db";
  // The process id keeps two demos running at once apart: process 4242 uses /tandril-demo-4242.
  // The name is stored in the stage before the host starts, so it is unlinked even when the start
  // fails.
  stage.shmName = fmt::format("/tandril-demo-{}", ::getpid());
  // The module reads these itself; the demo's own settings replace the caller's.
  ::setenv("TANDRIL_REGISTRY", registry.c_str(), 1);
  ::setenv("TANDRIL_DB", database.c_str(), 1);
  ::setenv("TANDRIL_SHM_NAME", stage.shmName.c_str(), 1);

  // Only the database path is replaced; the caller's other global options still hold for the demo.
  GlobalOptions demoGlobal = global;
  demoGlobal.dbPath = database;
  if (const host::Result<void> started = StartHost(demoGlobal, module); !started) {
    Fail(kExitNoModule, started.error().message);
    return false;
  }
  stage.databaseOpen = true;

  Say("Tandril demo: virtual printers in " + host::EscapeText(dir) + "\n");
  Say(fmt::format("  LPT1  {}  {}  (listed model)\n", host::EscapeText(stage.printer.DevicePath(0)),
                  host::EscapeText(kListedDeviceId)));
  Say(fmt::format("  LPT2  {}  {}  (model not listed)\n",
                  host::EscapeText(stage.printer.DevicePath(1)),
                  host::EscapeText(kUnlistedDeviceId)));
  Say(fmt::format("  LPT3  {}  (no printer attached)\n",
                  host::EscapeText(stage.printer.DevicePath(2))));
  Say("  registry " + host::EscapeText(registry) + " (both switches on)\n");
  Say("  database " + host::EscapeText(database) + " (empty)\n");
  Say("  module   " + host::EscapeText(module.path) + "\n\n");
  return true;
}

bool Discover(const host::Module &module, std::vector<host::Peripheral> &found) {
  Say("1. Discovery: the database is empty, so the module probes LPT1-LPT3, reads each\n"
      "   device ID and registers what it finds.\n\n");
  host::Result<host::Discovery> discovered = DiscoverPeripherals(module, "", false);
  if (!discovered) {
    Fail(kExitFailed, discovered.error().message);
    return false;
  }
  host::Discovery &discovery = *discovered;
  // A partial result counts as failure, even if some peripherals were found, and `found` is then
  // left untouched.
  if (!discovery.refused.empty()) {
    Fail(kExitFailed, "discovery is incomplete: " + discovery.refused);
    return false;
  }
  found = std::move(discovery.peripherals);
  ShowPeripherals(found, false, {}, "   (nothing found)");
  Say("\n");
  return true;
}

// Compares parsed port numbers, not text. The pointer refers into `found`, so the vector must not
// change while it is in use; null means nothing was found on that port.
const host::Peripheral *OnPort(const std::vector<host::Peripheral> &found, int index) {
  for (const host::Peripheral &p : found) {
    if (ParsePortName(p.port) == index) {
      return &p;
    }
  }
  return nullptr;
}

// Judges by what the virtual printers recorded, not by what the module reports. It has to run
// before UseChannel, which clears the record of LPT1.
bool CheckStatusRequests(const vprinter::Client &printer) {
  Say("2. The status request: only the listed model is sent it, during the probe.\n\n");
  const host::Result<std::string> listedRead = printer.Read(kListedPort, CtlFile::kReceived);
  const host::Result<std::string> unlistedRead = printer.Read(kUnlistedPort, CtlFile::kReceived);
  for (const host::Result<std::string> *read : {&listedRead, &unlistedRead}) {
    if (!*read) {
      Fail(kExitFailed, read->error().message);
      return false;
    }
  }
  const std::string &listed = *listedRead;
  const std::string &unlisted = *unlistedRead;
  // Both records are printed before either is judged, so a failing run still shows the bytes that
  // caused it.
  Say(fmt::format("   LPT1 ({}) received {} bytes:\n", kListedModel, listed.size()));
  ShowBytes(listed);
  if (unlisted.empty()) {
    Say(fmt::format("   LPT2 ({}) received nothing.\n\n", kUnlistedModel));
  } else {
    Say(fmt::format("   LPT2 ({}) received {} bytes:\n", kUnlistedModel, unlisted.size()));
    ShowBytes(unlisted);
    Say("\n");
  }
  // The request asks for status as the command does, then turns unsolicited status on.
  if (!listed.starts_with(kStatusQuery)) {
    Fail(kExitFailed, "LPT1 should have received the status request");
    return false;
  }
  if (!unlisted.empty()) {
    Fail(kExitFailed, "LPT2 holds a model that is not listed and should have received nothing");
    return false;
  }
  return true;
}

bool UseChannel(const host::Module &module, const vprinter::Client &printer,
                const host::Peripheral &listed) {
  Say(
      fmt::format("3. A channel to peripheral {} ({} on {}): a small PJL job, then the\n"
                  "   printer's status.\n\n",
                  listed.id, host::EscapeText(listed.name), host::EscapeText(listed.port)));
  // The record still holds the status request from the probe. Without clearing it, the exact
  // comparison at the end would fail.
  if (const host::Result<void> cleared = printer.Write(kListedPort, CtlFile::kReceived, "");
      !cleared) {
    Fail(kExitFailed, cleared.error().message);
    return false;
  }
  host::ChannelScope channel;
  if (const host::Result<void> opened = OpenChannelTo(module, listed, channel); !opened) {
    Fail(kExitFailed, opened.error().message);
    return false;
  }
  host::ChannelWriter writer(module, channel.get(), kStallTimeout);
  // Anything but kOk ends the demo; sent() then tells how much of the job went out before it
  // stopped.
  if (writer.Send(kJob) != host::SendStatus::kOk) {
    Fail(kExitFailed,
         fmt::format("the job did not go out whole ({} of {} bytes)", writer.sent(), kJob.size()));
    return false;
  }
  Say(fmt::format("   sent the job, {} bytes:\n", kJob.size()));
  ShowBytes(kJob);
  StatusAnswer answer;
  const QueryOutcome outcome = QueryStatus(module, channel.get(), kStatusTimeout, answer);
  if (outcome != QueryOutcome::kAnswered) {
    Fail(kExitFailed, DescribeQueryFailure(outcome, "the printer on LPT1", kStatusTimeout));
    return false;
  }
  if (!answer.stale.empty()) {
    Say(
        fmt::format("   {} bytes were waiting from before (the answer to the probe's status\n"
                    "   request); they are set aside.\n",
                    answer.stale.size()));
  }
  Say(fmt::format("   asked for status ({}) and the printer answered {} bytes:\n",
                  host::EscapeText(kStatusQuery), answer.raw.size()));
  ShowBytes(answer.raw);
  Say("\n");
  std::string lines = StatusLines(answer.status);
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    Say("   " + lines.substr(at, end - at + 1));
    at = end + 1;
  }
  // Closed before the record is read, so the comparison covers the channel's whole life and the
  // message below is true when printed.
  channel.Close();
  const host::Result<std::string> receivedRead = printer.Read(kListedPort, CtlFile::kReceived);
  if (!receivedRead) {
    Fail(kExitFailed, receivedRead.error().message);
    return false;
  }
  const std::string &received = *receivedRead;
  Say(
      fmt::format("\n   the printer on LPT1 received {} bytes over the channel; the channel is "
                  "closed.\n\n",
                  received.size()));
  // The bytes must match exactly and in order: the job first, then one status query. A lost,
  // repeated or additional byte fails the demo.
  if (received != std::string(kJob) + std::string(kStatusQuery)) {
    Fail(kExitFailed, "the printer did not receive exactly the job and the status query");
    return false;
  }
  return true;
}

// Call this only after the stage is gone, since the message says that cleanup is done. The newline
// first moves the message off a line the terminal may have left at ^C.
int Interruption() {
  Say("\n");
  return Fail(kExitInterrupted, "demo interrupted; cleaned up");
}

}  // namespace

int RunDemo(const GlobalOptions &global) {
  // Comes before anything is created: from here on a signal sets a flag and no longer ends the
  // process with a mount left behind.
  CatchInterrupts();
  // Declared outside the block so the result outlives the stage; the closing messages depend on
  // it.
  int code = kExitOk;
  {
    // Declared first in the block, so it is destroyed after `module` and `found`.
    Stage stage;
    host::Module module;
    std::vector<host::Peripheral> found;
    const host::Peripheral *listed = nullptr;
    if (!SetUp(stage, global, module)) {
      // When an interruption cut the setup short, SetUp may have printed nothing; this code makes
      // Interruption speak for it.
      code = Interrupted() ? kExitInterrupted : kExitFailed;
    } else if (Interrupted()) {
      code = kExitInterrupted;
    } else if (!Discover(module, found)) {
      code = kExitFailed;
    } else if (Interrupted()) {
      code = kExitInterrupted;
    } else if ((listed = OnPort(found, kListedPort)) == nullptr) {
      code = Fail(kExitFailed, "discovery did not find the printer on LPT1");
    } else if (!CheckStatusRequests(stage.printer)) {
      code = kExitFailed;
    } else if (Interrupted()) {
      code = kExitInterrupted;
    } else if (!UseChannel(module, stage.printer, *listed)) {
      code = kExitFailed;
    }
    // The stage goes here: database closed, printer unmounted, files removed.
  }
  if (code == kExitInterrupted) {
    return Interruption();
  }
  // Reached after the block has ended, so the printer and files have already been dealt with when
  // this is printed.
  if (code == kExitOk) {
    Say("Done: the virtual printer is unmounted and the temporary files are removed.\n");
  }
  return code;
}

}  // namespace tandril::cli
