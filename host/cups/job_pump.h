// Moving one job's bytes to the printer over an open channel, while answering the side
// channel, passing the back channel on and keeping cupsd's view of the printer's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/channel_io.h"
#include "cups/history_writer.h"
#include "cups/side_channel.h"
#include "cups/state_reasons.h"
#include "cups/status_stream.h"

namespace tandril::cups {

enum class PumpStatus {
  kOk,         // every byte went out
  kFailed,     // the port failed: the printer went away
  kCancelled,  // SIGTERM
};

// What the job's start reads of the back channel.
enum class StartRead {
  kNothing,  // nothing was asked for and the device had nothing waiting
  kAnswer,   // the open sent the status request: read until its answer is in
  kWhole,    // something may be waiting: one read, which waits out the read timeout
};

class JobPump {
 public:
  // `stall`: how long the printer may take nothing before it is reported offline (and
  // waited for). `port` names the port in messages; `portIndex` is its slot in the port
  // table, where the module records the port's status lines while this job holds it.
  // Each status the printer reports is recorded in peripheral's history as held by heldBy,
  // with the port's status lines; so are the lines as the job starts and each change of
  // them, with the printer's last status (none from a printer without PJL).
  JobPump(const host::Module &module, Channel *channel, std::chrono::milliseconds stall,
          std::string port, int portIndex, std::string deviceId, PeripheralId peripheral,
          std::string heldBy);

  // Clears reasons an earlier job left (PRINTER_STATE_REASONS), shows what the port's
  // status lines said as the job started (`lines`, read before the channel took the port),
  // takes `waiting` (what the printer had said before the channel was opened) and reads what
  // it has said since, as `read` says.
  void Start(std::string_view shownReasons, const PortLines &lines, std::string_view waiting,
             StartRead read);

  // Sends every byte of `bytes`, waiting out stalls.
  [[nodiscard]] PumpStatus Send(std::span<const char> bytes);

  // Between blocks of input: answers the side channel; when `idle` (no input for a while)
  // also reads the back channel.
  void Tend(bool idle);

  // After the job's last byte, before the channel closes: while a reason shows, reads what
  // the printer has said since the last read, until a read brings nothing (an answer that
  // clears the reason, READY once paper is in, would otherwise stay unread and the idle
  // queue keep the alert).
  void Finish();

  // Gives the job's status records at most `wait` to reach the database (HistoryWriter);
  // false when the database still holds one: the process must then end with EndNow.
  [[nodiscard]] bool SettleHistory(std::chrono::milliseconds wait) { return history_.Settle(wait); }

  [[nodiscard]] int sideChannelFd() const { return sideChannel_.fd(); }
  [[nodiscard]] std::uint64_t sent() const { return writer_.sent(); }

 private:
  void AfterWrite();
  void ReportStall();
  void ReadBackchannel();
  void ReadAnswer();
  void Take(bool ok);
  void ReadLines();
  void TakeLines(const PortLines &lines);
  void PassOn(std::string_view bytes);
  void ShowState();
  void Record();

  const host::Module &module_;
  Channel *channel_;
  host::ChannelWriter writer_;
  std::chrono::milliseconds stall_;
  std::string port_;
  int portIndex_;
  SideChannelFacts facts_;
  SideChannel sideChannel_;
  PrinterState state_;
  StatusStream statusStream_;
  std::string display_;
  std::string got_;
  std::string heldBy_;
  host::PjlStatus status_;          // the printer's last status; empty: none yet
  std::optional<PortLines> lines_;  // the lines last taken; nothing: none yet
  bool starting_ = false;           // in Start: the first record waits for it
  bool recorded_ = false;
  bool backchannelOpen_ = true;
  bool stalled_ = false;
  std::uint64_t sentAtStall_ = 0;
  std::chrono::steady_clock::time_point lastRead_;
  HistoryWriter history_;
};

}  // namespace tandril::cups
