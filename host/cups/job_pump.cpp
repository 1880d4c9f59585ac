#include "cups/job_pump.h"

#include <unistd.h>

#include <string_view>

#include "common/database.h"
#include "common/port_lines.h"
#include "common/status_record.h"
#include "cups/backend_io.h"
#include "cups/cancel.h"
#include "cups/messages.h"

namespace tandril::cups {
namespace {

// A back-channel read waits 100 ms when the printer says nothing, so while bytes flow it
// is done this often; answers reach filters and status reaches cupsd promptly enough.
constexpr auto kBackchannelEvery = std::chrono::seconds(1);
// A filter that does not read the back channel just misses those bytes.
constexpr int kBackchannelWriteTimeoutMs = 50;
constexpr std::size_t kReadReserve = 4096;
// How the printer's answer to the status request begins, and how long the job waits for
// it at most, however slowly its bytes come (the rest is read as the job goes on).
constexpr std::string_view kAnswerHead = "@PJL INFO STATUS";
constexpr auto kAnswerWithin = std::chrono::seconds(1);
// At the job's end, the reads that look for an answer clearing a reason; each that finds
// nothing waits out the read timeout, so a printer that keeps talking cannot hold the job.
constexpr int kFinishReadsMax = 10;

}  // namespace

JobPump::JobPump(const host::Module &module, Channel *channel, std::chrono::milliseconds stall,
                 std::string port, int portIndex, std::string deviceId, PeripheralId peripheral,
                 std::string heldBy)
    : module_(module),
      channel_(channel),
      writer_(module, channel, stall),
      stall_(stall),
      port_(std::move(port)),
      portIndex_(portIndex),
      heldBy_(std::move(heldBy)),
      lastRead_(std::chrono::steady_clock::now()),
      history_(peripheral) {
  facts_.deviceId = std::move(deviceId);
  got_.reserve(kReadReserve);
  writer_.OnEachWrite([this] { AfterWrite(); });
  // While a write is under way: this pump is blocked in it, so the report runs alone.
  writer_.OnStall([this] { ReportStall(); });
}

void JobPump::Start(std::string_view shownReasons, const PortLines &lines, std::string_view waiting,
                    StartRead read) {
  state_.Adopt(shownReasons);
  starting_ = true;
  TakeLines(lines);
  ShowState();
  if (!waiting.empty()) {
    got_.assign(waiting);
    Take(true);
  }
  switch (read) {
    case StartRead::kAnswer:
      ReadAnswer();
      break;
    case StartRead::kWhole:
      ReadBackchannel();
      break;
    case StartRead::kNothing:
      ReadLines();
      ShowState();
      break;
  }
  starting_ = false;
  // A printer that said nothing yet (or has no PJL): its lines as the job starts.
  if (!recorded_ && lines_ && host::LineBits(*lines_)) {
    Record();
  }
}

PumpStatus JobPump::Send(std::span<const char> bytes) {
  facts_.outputPending = true;
  while (!bytes.empty()) {
    const std::uint64_t before = writer_.sent();
    const host::SendStatus status = writer_.Send(bytes);
    bytes = bytes.subspan(static_cast<std::size_t>(writer_.sent() - before));
    if (status == host::SendStatus::kFailed) {
      return PumpStatus::kFailed;
    }
    if (status == host::SendStatus::kStalled) {
      ReportStall();
      writer_.KeepWaiting();
    }
    if (CancelRequested()) {
      return PumpStatus::kCancelled;
    }
  }
  facts_.outputPending = false;
  sideChannel_.FinishDrain();
  return PumpStatus::kOk;
}

void JobPump::ReportStall() {
  if (stalled_) {
    return;
  }
  stalled_ = true;
  sentAtStall_ = writer_.sent();
  state_.SetStalled(true);
  ReadLines();
  ShowState();
  Say(Level::kInfo, "the printer on " + port_ + " has taken nothing for " +
                        std::to_string(stall_.count() / 1000) + " s; waiting for it");
}

void JobPump::Tend(bool idle) {
  facts_.reasons = state_.Wanted();
  sideChannel_.Serve(facts_);
  if (idle) {
    ReadBackchannel();
  }
}

void JobPump::Finish() {
  for (int read = 0; read < kFinishReadsMax && state_.Wanted().any() && !CancelRequested();
       ++read) {
    ReadBackchannel();
    if (got_.empty()) {
      break;
    }
  }
}

void JobPump::AfterWrite() {
  if (stalled_ && writer_.sent() > sentAtStall_) {
    stalled_ = false;
    state_.SetStalled(false);
    ReadLines();
    ShowState();
    Say(Level::kInfo, "printing on " + port_);
  }
  Tend(std::chrono::steady_clock::now() - lastRead_ >= kBackchannelEvery);
}

void JobPump::ReadLines() {
  // The module records them in the table when a write stalls or fails and when one goes
  // through after that; only a record made while this process holds the port is this
  // job's (a module working with a table of its own records where nobody sees it).
  const host::RecordedLines recorded = host::RecordedPortLines(portIndex_);
  if (recorded.known && recorded.holderPid == static_cast<std::uint32_t>(getpid())) {
    TakeLines(recorded.lines);
  }
}

// The lines as they are now; a change of them goes into the history.
void JobPump::TakeLines(const PortLines &lines) {
  state_.SetLines(ReasonsForLines(lines));
  const bool changed = !lines_ || host::LineBits(*lines_) != host::LineBits(lines);
  lines_ = lines;
  if (changed && !starting_ && host::LineBits(lines)) {
    Record();
  }
}

void JobPump::ReadBackchannel() {
  ReadLines();
  ShowState();
  got_.clear();
  Take(host::ReadBackchannel(module_, channel_, got_));
}

// A read asking for more than the printer sends waits out the whole read timeout, so the
// answer is read a byte at a time: each read ends as the byte arrives, and reading stops
// with the form feed that ends the answer. Reports ahead of it are taken on the way.
void JobPump::ReadAnswer() {
  ReadLines();
  ShowState();
  got_.clear();
  bool ok = true;
  std::size_t block = 0;
  const auto until = std::chrono::steady_clock::now() + kAnswerWithin;
  while (got_.size() < kReadReserve && std::chrono::steady_clock::now() < until &&
         !CancelRequested()) {
    const std::size_t before = got_.size();
    ok = host::ReadBackchannel(module_, channel_, got_, 1);
    if (!ok || got_.size() == before) {
      break;
    }
    if (got_.back() != '\f') {
      continue;
    }
    const bool answered =
        std::string_view(got_).substr(block).find(kAnswerHead) != std::string_view::npos;
    block = got_.size();
    if (answered) {
      break;
    }
  }
  Take(ok);
}

// What the reads just put in got_: a failing read means the port failed; the next write
// says so and ends the job.
void JobPump::Take(bool ok) {
  lastRead_ = std::chrono::steady_clock::now();
  if (!ok || got_.empty()) {
    return;
  }
  PassOn(got_);
  if (const auto status = statusStream_.Feed(got_)) {
    state_.SetStatus(ReasonsForStatus(*status));
    ShowState();
    status_ = *status;
    Record();
    if (status->display && *status->display != display_) {
      display_ = *status->display;
      Say(Level::kInfo, port_ + ": " + display_);
    }
  }
}

void JobPump::PassOn(std::string_view bytes) {
  if (!backchannelOpen_) {
    return;
  }
  if (WriteWhole(kBackChannelFd, bytes, kBackchannelWriteTimeoutMs) == ChannelWrite::kClosed) {
    // Nobody reads it (a raw queue: EPIPE), or there is none (run by hand).
    backchannelOpen_ = false;
  }
}

// Into the printer's history for the status pages, by the history's own thread: the job
// goes on without waiting for it, and a database that cannot take it is said once per job.
void JobPump::Record() {
  StatusRecord record = host::StatusRecordFrom(status_, heldBy_);
  if (lines_) {
    record = host::WithLines(record, *lines_);
  }
  recorded_ = true;
  history_.Add(record);
}

void JobPump::ShowState() {
  const std::string lines = state_.Changes();
  if (!lines.empty()) {
    SayRaw(lines);
  }
}

}  // namespace tandril::cups
