// A complete fake of the platform seam for unit tests: scripted ports, a clock that moves
// only when a fake transfer "waits out" its timeout (or a test says so), a settings store
// in memory, an in-process port table, and one log of every call in order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "port/port_table.h"

namespace tandril::fake {

enum class WriteMode {
  kAll,     // every byte at once
  kPieces,  // at most pieceSize bytes a write, promptly
  kStall,   // takes nothing and waits out the write timeout
  kFail,    // fails at once
  kZero,    // returns at once with 0 bytes written
};

struct FakePort {
  bool present = true;          // false: open fails, no device
  bool busy = false;            // true: open fails, held outside the module
  bool refuseTimeouts = false;  // true: SetPortTimeouts fails
  bool deviceIdFails = false;   // true: the device-ID request fails
  std::string deviceIdReply;    // what the request stores (cut to the buffer)
  WriteMode writeMode = WriteMode::kAll;
  std::uint32_t pieceSize = 1;
  std::uint32_t msPerWrite = 0;  // clock advance for each prompt write
  bool readFails = false;
  std::string backchannel;    // bytes waiting for reads
  platform::PortLines lines;  // what the status lines read as (default: none to give)
  // When set, decides each write instead of writeMode.
  std::function<platform::IoResult(std::span<const std::byte>)> onWrite;

  // What happened.
  std::string received;                      // every byte written, in order
  std::vector<std::uint32_t> writeRequests;  // bytes asked for by each write
  int opens = 0;
  int closes = 0;
};

struct FakePlatform {
  FakePort ports[kPortCount];
  std::uint32_t clock = 0;
  bool settingsUnreadable = false;
  // Keyed by (key path, value name), compared exactly: tests spell them as the core does.
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> settings;
  PortTable table{};
  // What RecordPortLines last stored per port, and how often it was called.
  platform::PortLines recordedLines[kPortCount]{};
  int linesRecords[kPortCount] = {};
  platform::ProcessIdentity self{4242, 77};
  std::vector<platform::ProcessIdentity> othersAlive;
  // ProcessAlive calls made from inside an EditPortSlot (the real table's lock is held then).
  int aliveAskedInEdit = 0;
  bool inEdit = false;
  std::vector<std::string> misuse;  // calls through handles that were never open or closed
};

// The fake's state; ResetFake() gives a fresh one (the log too).
FakePlatform &Fake();
void ResetFake();

// Every seam and database call in order, e.g. "open LPT1", "deviceid LPT1", "write LPT1 92",
// "lines LPT1" (the status lines read), "record LPT1 paper-out" (and "none", "clear", ...),
// "close LPT1", "settings", "DBGetList 32", "DBAddEntry ZQ Marlin|LPT1|Tandril".
std::vector<std::string> &CallLog();

// Handles currently open in the fake.
int OpenHandleCount();

// A handle the fake never issued, for tests that plant one in the table.
PortHandle ForeignHandle();

// "none" when not available, "clear" when nothing is set, else the set lines in the order
// paper-out,offline,error,busy.
std::string DescribeLines(const platform::PortLines &lines);

// Stores a 4-byte little-endian dword setting.
void SetDword(const std::string &key, const std::string &value, std::uint32_t data);

}  // namespace tandril::fake
