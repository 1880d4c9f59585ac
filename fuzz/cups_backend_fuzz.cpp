// The CUPS backend's inputs: the device URI, the copies argument, a job's back channel (the
// printer's PJL INFO STATUS and USTATUS DEVICE answers) and the filters' side-channel
// requests, driven through the backend's own job pump on a fake module.
//
// What must hold: a URI names a port exactly when it is tandril://LPTn; copies are a count
// of at least 1; every line the backend tells cupsd is one line of printable text, its
// STATE: lines raise and clear only our reasons, and what they leave shown is always what
// the newest status answer and the port's latest status lines stand for (a reason raised
// is cleared once its code goes away);
// the history holds every status answer and every change of the lines, each record with
// the lines the backend last took; the filters get the printer's bytes unchanged and one
// answer per side-channel request.
// The input is a recipe (recipe.h) for all of it.
#include <cups/cups.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/port_names.h"
#include "common/database.h"
#include "common/port_lines.h"
#include "common/status_record.h"
#include "cups/device_uri.h"
#include "cups/job_arguments.h"
#include "cups/job_pump.h"
#include "cups/messages.h"
#include "cups/state_reasons.h"
#include "cups_recipe.h"
#include "cupsd_view.h"
#include "recipe.h"

namespace {

using tandril::cups::Reason;
using tandril::cups::ReasonSet;
using tandril::fuzz::Answer;
using tandril::fuzz::AnyCase;
using tandril::fuzz::CupsdView;
using tandril::fuzz::Lower;
using tandril::fuzz::MakeAnswer;
using tandril::fuzz::Noise;
using tandril::fuzz::Recipe;

// Straight to descriptor 2: while a job runs, stderr is the backend's message buffer.
[[noreturn]] void Finding(const char *what, std::string_view detail) {
  dprintf(STDERR_FILENO, "cups_backend_fuzz: %s\n  %.*s\n", what, static_cast<int>(detail.size()),
          detail.data());
  std::abort();
}

// cupsd's view takes what the backend told it; anything wrong is a finding.
void Tell(CupsdView &cupsd, std::string_view text) {
  if (const std::string wrong = cupsd.Take(text); !wrong.empty()) {
    Finding(wrong.c_str(), text);
  }
}

// --- the device URI and the copies ----------------------------------------------------

// Returns the reason a refused URI is given (empty when it names a port).
std::string CheckUri(Recipe &recipe) {
  static constexpr std::string_view kPorts[] = {"LPT1",  "LPT2", "LPT3", "LPT4", "LPT0",
                                                "LPT1:", "PRN",  "lpt",  "",     "LPT1/x"};
  std::string uri = AnyCase(recipe, recipe.Below(8) == 0 ? "tandrel://" : "tandril://");
  uri += AnyCase(recipe, kPorts[recipe.Below(std::size(kPorts))]);
  if (recipe.Flip()) {
    uri += recipe.Flip() ? "/" : "//";
  }
  if (recipe.Below(4) == 0) {
    uri += Noise(recipe, 4);
  }
  const tandril::cups::DeviceUri parsed = tandril::cups::ParseDeviceUri(uri);
  std::string bare = Lower(uri);
  if (bare.ends_with('/')) {
    bare.pop_back();
  }
  int expected = -1;
  for (int i = 0; i < tandril::kPortCount; ++i) {
    if (bare == Lower(tandril::cups::DeviceUriFor(i))) {
      expected = i;
    }
  }
  if (parsed.ok != (expected >= 0) || (parsed.ok && parsed.index != expected)) {
    Finding("a device URI is read wrongly", uri);
  }
  // The reason shows the URI as it was given; the message line escapes it into one line.
  if (!parsed.ok && parsed.error.find("\"" + uri + "\"") == std::string::npos) {
    Finding("a refused device URI's reason does not show it", parsed.error);
  }
  return parsed.error;
}

void CheckCopies(Recipe &recipe) {
  static constexpr std::string_view kTexts[] = {
      "1",   "3",          "0",          "-2",          "+2", " 2",  "2 ",
      "007", "2147483647", "2147483648", "99999999999", "",   "1e3", "0x10"};
  std::string text(kTexts[recipe.Below(std::size(kTexts))]);
  if (recipe.Below(4) == 0) {
    text = Noise(recipe, 12);
  }
  const int copies = tandril::cups::ParseCopies(text);
  bool digits = !text.empty();
  long long number = 0;
  for (const char c : text) {
    digits = digits && c >= '0' && c <= '9';
    number = digits ? std::min<long long>(number * 10 + (c - '0'), INT_MAX + 1ll) : number;
  }
  const int expected = digits && number >= 1 && number <= INT_MAX ? static_cast<int>(number) : 1;
  if (copies != expected) {
    Finding("copies are read wrongly", text);
  }
}

// --- a job: the printer's answers and the filters' requests -----------------------------

// The fake printer: what it will send back, in the pieces the reads get.
struct FakePrinter {
  std::vector<std::string> pieces;
  std::size_t next = 0;
  std::string delivered;  // everything the backend has read so far
} g_printer;

std::uint32_t FakeRead(Channel *, void *buffer, std::uint32_t *count) {
  std::string_view piece;
  if (g_printer.next < g_printer.pieces.size()) {
    std::string &rest = g_printer.pieces[g_printer.next];
    piece = std::string_view(rest).substr(0, *count);
    std::copy(piece.begin(), piece.end(), static_cast<char *>(buffer));
    g_printer.delivered += piece;
    rest.erase(0, piece.size());
    if (rest.empty()) {
      ++g_printer.next;
    }
  }
  *count = static_cast<std::uint32_t>(piece.size());
  return TRX_OK;
}

// The database behind the job: it keeps the status answers' history, and sometimes
// refuses to.
struct FakeHistory {
  std::vector<StatusRecord> recorded;
  bool refuses = false;
} g_history;

// The port table's record of the port's status lines, as the module would keep it while
// this job holds the port, and what the backend last took from it.
struct FakeLines {
  tandril::host::RecordedLines now;
  std::optional<tandril::PortLines> taken;  // the last record that was this job's
  bool unrecorded = false;  // the lines taken changed and the history has not had them yet
} g_lines;

// The backend took `lines`: a change of them is owed to the history.
void Take(const tandril::PortLines &lines) {
  const auto before = g_lines.taken ? tandril::host::LineBits(*g_lines.taken) : std::nullopt;
  const auto after = tandril::host::LineBits(lines);
  if ((!g_lines.taken || before != after) && after) {
    g_lines.unrecorded = true;
  }
  g_lines.taken = lines;
}

tandril::PortLines MakeLines(Recipe &recipe) {
  const std::uint8_t b = recipe.Next();
  return {(b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) != 0, (b & 16) != 0};
}

std::uint32_t FakeWrite(Channel *, const void *, std::uint32_t *) {
  return TRX_OK;  // every byte taken at once: the printer never stalls
}

// What `say` writes on stderr.
template <typename Say>
std::string Told(Say say) {
  char *said = nullptr;
  std::size_t saidSize = 0;
  FILE *buffer = open_memstream(&said, &saidSize);
  FILE *const realStderr = stderr;
  stderr = buffer;
  say();
  stderr = realStderr;
  std::fclose(buffer);
  std::string text(said, saidSize);
  std::free(said);
  return text;
}

// Descriptors 3 and 4 are the back channel to the filters and the side channel, as cupsd
// hands them to a backend: socket pairs whose other ends this target plays.
int g_filterEnd = -1;
int g_sideEnd = -1;

int TakeOver(int fd) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    std::perror("cups_backend_fuzz: socketpair");
    std::abort();
  }
  // Our end well above the descriptors the backend uses, its end on `fd`.
  const int ours = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  if (ours < 0 || (pair[0] != fd && dup2(pair[0], fd) < 0)) {
    std::perror("cups_backend_fuzz: dup");
    std::abort();
  }
  close(pair[1]);
  if (pair[0] != fd) {
    close(pair[0]);
  }
  fcntl(ours, F_SETFL, O_NONBLOCK);
  return ours;
}

std::string Drain(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// One side-channel request and the answer it must get, if any.
void Ask(Recipe &recipe, tandril::cups::JobPump &pump, const std::string &deviceId,
         bool &channelOpen) {
  const std::uint8_t command = recipe.Below(10) == 0 ? recipe.Next() : 1 + recipe.Below(8);
  const std::string data = recipe.Below(4) == 0 ? Noise(recipe, 8) : "";
  std::string request = {static_cast<char>(command), 0, 0, static_cast<char>(data.size())};
  request += data;
  if (write(g_sideEnd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    Finding("the side channel takes no request", "");
  }
  pump.Tend(false);
  const std::string answer = Drain(g_sideEnd);
  // libcups refuses an unknown command, after which the job has no side channel.
  const bool known = command >= CUPS_SC_CMD_SOFT_RESET && command < CUPS_SC_CMD_MAX;
  channelOpen = channelOpen && known;
  if (!channelOpen) {
    if (!answer.empty()) {
      Finding("a request got an answer where none can come", answer);
    }
    return;
  }
  if (answer.size() < 4 || answer[0] != static_cast<char>(command) ||
      answer.size() != 4 + (static_cast<std::size_t>(static_cast<unsigned char>(answer[2])) << 8 |
                            static_cast<unsigned char>(answer[3]))) {
    Finding("a request did not get exactly one answer to it", answer);
  }
  if (command == CUPS_SC_CMD_GET_DEVICE_ID && !deviceId.empty() &&
      answer.substr(4) != deviceId.substr(0, 2048)) {
    Finding("the device ID answer is not the device ID", answer);
  }
}

void CheckJob(Recipe &recipe) {
  tandril::host::Module module;
  module.readChannel = FakeRead;
  module.writeChannel = FakeWrite;
  Channel *channel = reinterpret_cast<Channel *>(&g_printer);
  g_printer = {};
  g_history = {};
  g_lines = {};
  g_history.refuses = recipe.Below(8) == 0;
  std::string deviceId = recipe.Flip() ? "MFG:ZQ;MDL:Marlin;" + Noise(recipe, 6) : "";
  if (recipe.Below(16) == 0) {
    deviceId += std::string(3000, 'x');  // more than an answer holds
  }
  static constexpr std::string_view kShown[] = {"none", "offline-report,media-jam-error",
                                                "toner-low-warning,other-error", "paused"};
  const std::string shown = std::string(kShown[recipe.Below(std::size(kShown))]) +
                            (recipe.Flip() ? ",media-empty-error" : "");
  (void)Drain(g_filterEnd);
  (void)Drain(g_sideEnd);
  // Requests a job before left unread, once its side channel was gone.
  char stale[4096];
  while (recv(CUPS_SC_FD, stale, sizeof stale, MSG_DONTWAIT) > 0) {
  }

  // What the backend says goes to a buffer instead of stderr, for cupsd's view of it.
  char *said = nullptr;
  std::size_t saidSize = 0;
  FILE *buffer = open_memstream(&said, &saidSize);
  FILE *const realStderr = stderr;
  stderr = buffer;
  CupsdView cupsd;
  cupsd.Adopt(shown);
  std::optional<tandril::host::PjlStatus> newest;
  std::vector<std::optional<tandril::host::PjlStatus>> statusAt;  // by answer end
  std::string stream;
  std::vector<std::size_t> answerEnds;
  bool channelOpen = true;
  std::string checked;
  std::string filters;  // what a filter reading the back channel got
  {
    tandril::cups::JobPump pump(module, channel, std::chrono::hours(1), "LPT1", 0, deviceId, 7,
                                "cups job 12");
    Take(MakeLines(recipe));  // read before the channel took the port
    pump.Start(shown, *g_lines.taken, {}, tandril::cups::StartRead::kWhole);
    // The history's thread has written what the pump gave it before anything is checked.
    const auto settle = [&] {
      if (!pump.SettleHistory(std::chrono::seconds(10))) {
        Finding("the history's writer did not finish with a database that answers at once", "");
      }
    };
    settle();
    if (g_lines.unrecorded) {
      Finding("the port's lines as the job started are not in the history", "");
    }
    for (std::size_t step = 0; step < 12 && !recipe.Done(); ++step) {
      if (recipe.Below(4) == 0) {
        // The module records new lines (or another holder's, or none at all).
        g_lines.now.known = recipe.Below(4) != 0;
        g_lines.now.lines = MakeLines(recipe);
        g_lines.now.holderPid = recipe.Below(4) != 0 ? static_cast<std::uint32_t>(getpid()) : 1;
      }
      switch (recipe.Below(4)) {
        case 0:
        case 1: {
          // The printer sends answers, cut into pieces anywhere.
          const Answer answer = MakeAnswer(recipe);
          stream += answer.text;
          answerEnds.push_back(stream.size());
          statusAt.push_back(answer.isStatus ? std::optional(answer.status) : std::nullopt);
          std::string text = answer.text;
          while (!text.empty()) {
            const std::size_t cut = 1 + recipe.Below(text.size());
            g_printer.pieces.push_back(text.substr(0, cut));
            text.erase(0, cut);
          }
          while (g_printer.next < g_printer.pieces.size()) {
            pump.Tend(true);
            filters += Drain(g_filterEnd);  // a filter that reads at once misses nothing
          }
          break;
        }
        case 2:
          Ask(recipe, pump, deviceId, channelOpen);
          break;
        default: {
          const std::string data = Noise(recipe, 16);
          if (pump.Send(data) != tandril::cups::PumpStatus::kOk) {
            Finding("a job to a printer that takes everything did not go out", data);
          }
        }
      }
      settle();
      // cupsd's view now: what the newest whole status answer read so far stands for.
      for (std::size_t i = 0; i < answerEnds.size(); ++i) {
        if (answerEnds[i] <= g_printer.delivered.size() && statusAt[i]) {
          newest = statusAt[i];
        }
      }
      std::fflush(buffer);
      Tell(cupsd, std::string_view(said, saidSize).substr(checked.size()));
      checked.assign(said, saidSize);
      // The newest status answer's reasons and the port's status lines' together.
      ReasonSet wanted = newest ? tandril::cups::ReasonsForStatus(*newest) : ReasonSet{};
      wanted |= tandril::cups::ReasonsForLines(*g_lines.taken);
      if (cupsd.shown() != wanted) {
        Finding("cupsd shows other reasons than the newest status answer stands for", checked);
      }
      if (g_lines.unrecorded) {
        Finding("a change of the port's lines is not in the history", checked);
      }
    }
  }
  stderr = realStderr;
  std::fclose(buffer);
  std::free(said);
  filters += Drain(g_filterEnd);
  if (filters != g_printer.delivered) {
    Finding("the filters did not get the printer's bytes unchanged", g_printer.delivered);
  }
  // Every whole status answer is in the history, with its code, unless the database refused;
  // the records between them (changes of the lines) repeat the code of the answer before.
  std::vector<std::optional<std::uint32_t>> codes;
  for (std::size_t i = 0; i < answerEnds.size(); ++i) {
    if (answerEnds[i] <= g_printer.delivered.size() && statusAt[i] && !g_history.refuses) {
      codes.push_back(statusAt[i]->code);
    }
  }
  std::size_t matched = 0;
  std::optional<std::uint32_t> previous;
  for (const StatusRecord &record : g_history.recorded) {
    const std::optional<std::uint32_t> code =
        (record.present & DB_STATUS_CODE) != 0 ? std::optional(record.code) : std::nullopt;
    if (matched < codes.size() && code == codes[matched]) {
      previous = codes[matched++];
    } else if (code != previous) {
      Finding("the history holds a code the printer did not send", g_printer.delivered);
    }
  }
  if (matched != codes.size()) {
    Finding("the history is not the status answers the printer sent", g_printer.delivered);
  }
}

}  // namespace

// The backend's messages name the database location; this job has none.
std::string tandril::host::ShownLocation() {
  return {};
}

tandril::host::RecordedLines tandril::host::RecordedPortLines(int index) {
  if (index != 0) {
    Finding("the port table is read for another port", std::to_string(index));
  }
  if (g_lines.now.known && g_lines.now.holderPid == static_cast<std::uint32_t>(getpid())) {
    Take(g_lines.now.lines);
  }
  return g_lines.now;
}

std::string tandril::host::OpenFailureLine(const Error &error, std::string_view) {
  return error.message;
}

tandril::host::Result<void> tandril::host::RecordStatus(PeripheralId id,
                                                        const StatusRecord &status) {
  if (id != 7 || std::string_view(status.heldBy) != "cups job 12") {
    Finding("a status is recorded for another printer or holder", status.heldBy);
  }
  // Each record carries the port's lines as the backend last took them.
  const auto lines = g_lines.taken ? tandril::host::LineBits(*g_lines.taken) : std::nullopt;
  if (((status.present & DB_STATUS_LINES) != 0) != lines.has_value() ||
      (lines && status.lines != *lines)) {
    Finding("a status is recorded without the port's latest lines", status.heldBy);
  }
  g_lines.unrecorded = false;
  if (g_history.refuses) {
    return Error{ErrorKind::kFailed, "the database is read-only", DB_ERROR_IO};
  }
  g_history.recorded.push_back(status);
  return {};
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_filterEnd = TakeOver(CUPS_BC_FD);
  g_sideEnd = TakeOver(CUPS_SC_FD);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Recipe recipe({data, size});
  if (const std::string refused = CheckUri(recipe); !refused.empty()) {
    // The reason, as the backend tells it cupsd, is one line of printable text.
    CupsdView cupsd;
    Tell(cupsd, Told([&] { tandril::cups::Say(tandril::cups::Level::kError, refused); }));
  }
  CheckCopies(recipe);
  CheckJob(recipe);
  return 0;
}
