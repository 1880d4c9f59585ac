/*
 * Plays the platform calls against scripted ports, settings and a port table in memory. Opening a
 * port issues a numbered handle; later port calls look it up through Find, add a line to the
 * shared log and then act on the FakePort behind it. Time passes only when a scripted transfer
 * uses it up or a test changes the clock, so timeouts cost no real time. The state is global and
 * unlocked: tests call ResetFake() between cases and must not overlap calls from several threads.
 */
#include "fakes/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace tandril::fake {
namespace {

// A closed entry stays in the map with open false until the reset. The timeouts are those last
// accepted, and they set how far a waiting transfer moves the clock.
struct OpenHandle {
  int index = -1;
  bool open = false;
  bool timeoutsSet = false;
  platform::PortTimeouts timeouts{};
};

FakePlatform g_fake;
std::vector<std::string> g_log;
// Handles are never reused, across resets too, so a stale record can never match one.
std::uint64_t g_nextHandle = 0x100;
std::map<std::uint64_t, OpenHandle> g_handles;

// Does not check the index; callers pass one already checked or one taken from an open handle.
std::string Name(int index) {
  return std::string(kPortNames[index]);
}

// A handle that is unknown or already closed is noted as misuse, in decimal: 0x100 reads "read
// through handle 256". The call then fails without a line in the call log. The returned pointer
// stays good until ResetFake(), since map entries do not move.
OpenHandle *Find(PortHandle handle, const char *what) {
  auto it = g_handles.find(static_cast<std::uint64_t>(handle));
  if (it == g_handles.end() || !it->second.open) {
    g_fake.misuse.push_back(std::string(what) + " through handle " +
                            std::to_string(static_cast<std::uint64_t>(handle)));
    return nullptr;
  }
  return &it->second;
}

}  // namespace

FakePlatform &Fake() {
  return g_fake;
}

// Assigns in place, so a reference from Fake() stays valid and sees the fresh state. Handles from
// before the reset count as misuse afterwards.
void ResetFake() {
  g_fake = FakePlatform{};
  g_log.clear();
  g_handles.clear();
}

std::vector<std::string> &CallLog() {
  return g_log;
}

// Counts by flag because closed entries are still in the map.
int OpenHandleCount() {
  return static_cast<int>(std::count_if(g_handles.begin(), g_handles.end(),
                                        [](const auto &entry) { return entry.second.open; }));
}

// Uses up a number without adding an entry, so no later open can be given the same one.
PortHandle ForeignHandle() {
  return static_cast<PortHandle>(g_nextHandle++);
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. An earlier value under the same names is
// replaced.
void SetDword(const std::string &key, const std::string &value, std::uint32_t data) {
  g_fake.settings[{key, value}] = {
      static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8),
      static_cast<std::uint8_t>(data >> 16), static_cast<std::uint8_t>(data >> 24)};
}

std::string DescribeLines(const platform::PortLines &lines) {
  if (!lines.available) {
    return "none";
  }
  std::string text;
  // The order here fixes the order in the text, so paperOut with busy gives "paper-out,busy".
  const std::pair<bool, const char *> named[] = {{lines.paperOut, "paper-out"},
                                                 {lines.offline, "offline"},
                                                 {lines.error, "error"},
                                                 {lines.busy, "busy"}};
  for (const auto &[set, name] : named) {
    if (set) {
      text += (text.empty() ? "" : ",") + std::string(name);
    }
  }
  return text.empty() ? "clear" : text;
}

}  // namespace tandril::fake

namespace tandril::platform {

using fake::g_fake;
using fake::g_log;

// Grants one open handle per port at a time. The range check must come before the array is
// indexed, and an absent port is reported as missing even if it is also marked busy. Each outcome
// has its own log line, but only a granted open raises the count.
OpenResult OpenPortDevice(int index) {
  if (index < 0 || index >= kPortCount) {
    g_log.push_back("open index " + std::to_string(index) + " refused");
    return {OpenStatus::kFailed, PortHandle::kNone};
  }
  fake::FakePort &port = g_fake.ports[index];
  // Closed entries are passed over, so a port can be opened again after its close.
  const bool alreadyOpen = std::any_of(
      fake::g_handles.begin(), fake::g_handles.end(),
      [index](const auto &entry) { return entry.second.open && entry.second.index == index; });
  if (!port.present) {
    g_log.push_back("open " + fake::Name(index) + " failed");
    return {OpenStatus::kNoDevice, PortHandle::kNone};
  }
  if (port.busy || alreadyOpen) {
    g_log.push_back("open " + fake::Name(index) + " busy");
    return {OpenStatus::kBusy, PortHandle::kNone};
  }
  const std::uint64_t value = fake::g_nextHandle++;
  fake::g_handles[value] = fake::OpenHandle{index, true, false, {}};
  ++port.opens;
  g_log.push_back("open " + fake::Name(index));
  return {OpenStatus::kOk, static_cast<PortHandle>(value)};
}

// Logged even when refused; a refusal keeps the earlier timeouts.
bool SetPortTimeouts(PortHandle handle, const PortTimeouts &timeouts) {
  fake::OpenHandle *open = fake::Find(handle, "timeouts");
  if (open == nullptr) {
    return false;
  }
  g_log.push_back("timeouts " + fake::Name(open->index));
  if (g_fake.ports[open->index].refuseTimeouts) {
    return false;
  }
  open->timeouts = timeouts;
  open->timeoutsSet = true;
  return true;
}

// Works on an absent port too. A second close of one handle lands in misuse and leaves the closes
// count alone.
void ClosePortDevice(PortHandle handle) {
  fake::OpenHandle *open = fake::Find(handle, "close");
  if (open == nullptr) {
    return;
  }
  open->open = false;
  ++g_fake.ports[open->index].closes;
  g_log.push_back("close " + fake::Name(open->index));
}

IoResult ReadPortDevice(PortHandle handle, std::span<std::byte> buffer) {
  fake::OpenHandle *open = fake::Find(handle, "read");
  if (open == nullptr) {
    return {IoStatus::kFailed, 0};
  }
  fake::FakePort &port = g_fake.ports[open->index];
  g_log.push_back("read " + fake::Name(open->index) + " " + std::to_string(buffer.size()));
  if (port.readFails || !port.present) {
    return {IoStatus::kFailed, 0};
  }
  const std::size_t n = std::min(buffer.size(), port.backchannel.size());
  std::memcpy(buffer.data(), port.backchannel.data(), n);
  port.backchannel.erase(0, n);
  // A timeout is not a failure. With 3 bytes waiting, a buffer of 10, a constant of 50 ms and 2 ms
  // a byte, the read returns kOk with 3 and the clock moves 50 + 2 * 10 = 70 ms.
  if (n < buffer.size()) {
    // Fewer bytes than asked: the read waits out its whole timeout.
    g_fake.clock += open->timeouts.readConstantMs +
                    open->timeouts.readPerByteMs * static_cast<std::uint32_t>(buffer.size());
  }
  return {IoStatus::kOk, static_cast<std::uint32_t>(n)};
}

IoResult ReadPortDeviceAtLeast(PortHandle handle, std::span<std::byte> buffer,
                               std::uint32_t enough) {
  fake::OpenHandle *open = fake::Find(handle, "read");
  if (open == nullptr) {
    return {IoStatus::kFailed, 0};
  }
  fake::FakePort &port = g_fake.ports[open->index];
  g_log.push_back("read " + fake::Name(open->index) + " " + std::to_string(buffer.size()) +
                  " at least " + std::to_string(enough));
  if (port.readFails || !port.present) {
    return {IoStatus::kFailed, 0};
  }
  // All that is there, up to the buffer; fewer than `enough` waits out the timeout of a read
  // of `enough`.
  const std::size_t n = std::min(buffer.size(), port.backchannel.size());
  std::memcpy(buffer.data(), port.backchannel.data(), n);
  port.backchannel.erase(0, n);
  // With the same 3 bytes and timeouts, enough 2 returns 3 without moving the clock, while enough
  // 5 returns 3 after 50 + 2 * 5 = 60 ms.
  if (n < enough) {
    g_fake.clock += open->timeouts.readConstantMs + open->timeouts.readPerByteMs * enough;
  }
  return {IoStatus::kOk, static_cast<std::uint32_t>(n)};
}

IoResult WritePortDevice(PortHandle handle, std::span<const std::byte> bytes) {
  fake::OpenHandle *open = fake::Find(handle, "write");
  if (open == nullptr) {
    return {IoStatus::kFailed, 0};
  }
  fake::FakePort &port = g_fake.ports[open->index];
  const auto asked = static_cast<std::uint32_t>(bytes.size());
  g_log.push_back("write " + fake::Name(open->index) + " " + std::to_string(asked));
  port.writeRequests.push_back(asked);
  IoResult result{IoStatus::kOk, 0};
  // A set onWrite wins over everything, even an absent port, and then neither writeMode nor
  // msPerWrite applies.
  if (port.onWrite) {
    result = port.onWrite(bytes);
  } else if (!port.present) {
    result = {IoStatus::kFailed, 0};
  } else {
    switch (port.writeMode) {
      case fake::WriteMode::kAll:
        result = {IoStatus::kOk, asked};
        break;
      case fake::WriteMode::kPieces:
        result = {IoStatus::kOk, std::min(asked, port.pieceSize)};
        break;
      case fake::WriteMode::kStall:
        // The wait grows with the size asked: 92 bytes at 100 ms plus 1 ms a byte move the clock
        // 192 ms.
        g_fake.clock += open->timeouts.writeConstantMs + open->timeouts.writePerByteMs * asked;
        result = {IoStatus::kOk, 0};
        break;
      case fake::WriteMode::kFail:
        result = {IoStatus::kFailed, 0};
        break;
      case fake::WriteMode::kZero:
        result = {IoStatus::kOk, 0};
        break;
    }
    // A stall has already moved the clock. The other modes add msPerWrite, a failing or zero write
    // included.
    if (port.writeMode != fake::WriteMode::kStall) {
      g_fake.clock += port.msPerWrite;
    }
  }
  // Keeps an onWrite that claims more than it was given from reading past the buffer: a count of
  // 20 for 8 bytes becomes 8. Bytes counted in a failed result are still added to received.
  const std::uint32_t taken = std::min(result.count, asked);
  port.received.append(reinterpret_cast<const char *>(bytes.data()), taken);
  return {result.status, taken};
}

DeviceIdReply RequestDeviceId(PortHandle handle, std::span<char> buffer) {
  fake::OpenHandle *open = fake::Find(handle, "deviceid");
  if (open == nullptr) {
    return {false, 0};
  }
  const fake::FakePort &port = g_fake.ports[open->index];
  g_log.push_back("deviceid " + fake::Name(open->index));
  if (port.deviceIdFails || !port.present) {
    return {false, 0};
  }
  // A long reply is cut without an error: 600 bytes into a buffer of 256 report success and 256.
  // The reply is not used up, so asking again gives the same.
  const std::size_t n = std::min(buffer.size(), port.deviceIdReply.size());
  std::memcpy(buffer.data(), port.deviceIdReply.data(), n);
  return {true, static_cast<std::uint32_t>(n)};
}

PortLines ReadPortLines(PortHandle handle) {
  fake::OpenHandle *open = fake::Find(handle, "lines");
  if (open == nullptr) {
    return {};
  }
  const fake::FakePort &port = g_fake.ports[open->index];
  g_log.push_back("lines " + fake::Name(open->index));
  // Returns a default record instead of port.lines, so flags a test set without available do not
  // reach the caller.
  if (!port.present || !port.lines.available) {
    return {};
  }
  return port.lines;
}

// Takes an index, not a handle, so the port need not be open. Only the latest lines are kept,
// while the log and the counter show each call.
void RecordPortLines(int index, const PortLines &lines) {
  if (index < 0 || index >= kPortCount) {
    g_log.push_back("record index " + std::to_string(index) + " refused");
    return;
  }
  g_log.push_back("record " + fake::Name(index) + " " + fake::DescribeLines(lines));
  g_fake.recordedLines[index] = lines;
  ++g_fake.linesRecords[index];
}

// An unsigned 32-bit count that wraps to 0 after 4294967295; a test can set the clock near that
// end.
std::uint32_t TickCountMs() {
  return g_fake.clock;
}

// One log line covers the whole batch. Answers match queries by position, and the shorter span
// sets how many are filled.
void ReadSettings(std::span<const SettingQuery> queries, std::span<SettingData> out) {
  g_log.push_back("settings");
  for (std::size_t i = 0; i < queries.size() && i < out.size(); ++i) {
    // Cleared first, so a missing or unreadable setting does not keep an old answer.
    out[i] = SettingData{};
    if (g_fake.settingsUnreadable) {
      continue;
    }
    auto it = g_fake.settings.find({std::string(queries[i].key), std::string(queries[i].value)});
    if (it == g_fake.settings.end()) {
      continue;
    }
    out[i].found = true;
    // The full size is reported though at most four bytes are copied, so a 6-byte value gives size
    // 6 and its first 4 bytes.
    out[i].size = static_cast<std::uint32_t>(it->second.size());
    std::copy_n(it->second.begin(), std::min<std::size_t>(4, it->second.size()),
                out[i].head.begin());
  }
}

ProcessIdentity CurrentProcess() {
  return g_fake.self;
}

// Both pid and start time must match, since a system can give an old pid to a new process.
bool ProcessAlive(const ProcessIdentity &who) {
  g_fake.aliveAskedInEdit += g_fake.inEdit ? 1 : 0;
  if (who.pid == g_fake.self.pid && who.startTime == g_fake.self.startTime) {
    return true;
  }
  return std::any_of(g_fake.othersAlive.begin(), g_fake.othersAlive.end(),
                     [&who](const ProcessIdentity &other) {
                       return other.pid == who.pid && other.startTime == who.startTime;
                     });
}

// For a bad index the callback is not run at all. The inEdit flag spans just the callback, which
// is how ProcessAlive knows it was asked from inside one.
void EditPortSlot(int index, SlotEdit edit, void *context) {
  if (index < 0 || index >= kPortCount) {
    return;
  }
  // Handed a copy and stored whole, as the real tables do.
  PortSlot copy = g_fake.table.slots[index];
  g_fake.inEdit = true;
  const bool store = edit(copy, context);
  g_fake.inEdit = false;
  // When the callback returns false, its changes are dropped with the copy.
  if (store) {
    g_fake.table.slots[index] = copy;
  }
}

}  // namespace tandril::platform
