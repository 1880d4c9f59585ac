// The port layer on the real Linux platform, against tandril-vprinter: the module's own
// open, device-ID, read and write paths on kernel-mediated devices.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "port/port_access.h"
#include "support/printer_test.h"

namespace tandril::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A port held for the length of a scope.
class Port {
 public:
  // OpenPort may fail. The object then holds kNone, so a test checks open() before it uses the
  // handle.
  explicit Port(std::string_view name) : handle_(OpenPort(name)) {}
  // Runs after a failed open as well, so ReleasePort is also given kNone.
  ~Port() { ReleasePort(handle_); }
  // A copy would release the same handle a second time.
  Port(const Port &) = delete;
  Port &operator=(const Port &) = delete;
  bool open() const { return handle_ != PortHandle::kNone; }
  PortHandle handle() const { return handle_; }

 private:
  PortHandle handle_;
};

// Whether OpenPort(name) succeeds in a child process.
bool OpensInChild(std::string_view name) {
  const pid_t pid = fork();
  if (pid == 0) {
    const PortHandle handle = OpenPort(name);
    // _exit keeps the child from returning into the parent's test and from running its exit
    // handlers. Descriptors the child opened close with the process, so a successful try does not
    // keep the port.
    _exit(handle == PortHandle::kNone ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that was killed by a signal counts as a failed open.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

platform::IoResult Write(PortHandle handle, std::string_view bytes) {
  return platform::WritePortDevice(handle, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Outcome and duration of one device call; bytes stays empty for a write.
struct Timed {
  platform::IoResult result;
  std::string bytes;
  Clock::duration took;
};

Timed ReadTimed(PortHandle handle, std::size_t size) {
  std::vector<std::byte> buffer(size);
  const auto start = Clock::now();
  const platform::IoResult result = platform::ReadPortDevice(handle, buffer);
  const auto took = Clock::now() - start;
  // Just the first result.count bytes came from the device, so the rest of the buffer is left out.
  return {result, std::string(reinterpret_cast<const char *>(buffer.data()), result.count), took};
}

Timed WriteTimed(PortHandle handle, std::string_view bytes) {
  const auto start = Clock::now();
  const platform::IoResult result = Write(handle, bytes);
  return {result, {}, Clock::now() - start};
}

using PortLayerTest = PrinterTest;

TEST_F(PortLayerTest, OneHolderAcrossProcesses) {
  {
    Port held("LPT1");
    ASSERT_TRUE(held.open());
    // The child asks with another spelling, in lower case and with a colon, and must still be
    // refused while this scope holds LPT1.
    EXPECT_FALSE(OpensInChild("lpt1:")) << "a second process opened a held port";
    EXPECT_TRUE(OpensInChild("LPT2")) << "ports are independent";
  }
  EXPECT_TRUE(OpensInChild("LPT1")) << "releasing the port frees it";
}

struct DeviceIdCase {
  // Becomes part of the test's name, so it has to be letters and digits.
  const char *name;
  std::string stored;    // what the printer reports
  std::string expected;  // the text ReadDeviceId hands back
};

void PrintTo(const DeviceIdCase &c, std::ostream *os) {
  *os << c.name;
}

// Repeats a to z, so that a cut or shifted text differs from the expected one: Filled(28) ends in
// "ab".
std::string Filled(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(static_cast<char>('a' + i % 26));
  }
  return s;
}

class PortDeviceIdTest : public PortLayerTest,
                         public ::testing::WithParamInterface<DeviceIdCase> {};

TEST_P(PortDeviceIdTest, ReadDeviceIdGivesTheText) {
  ASSERT_TRUE(printer.SetDeviceId(0, GetParam().stored));
  Port port("LPT1");
  ASSERT_TRUE(port.open());
  std::array<char, kDeviceIdBufferSize> buffer;
  // Filled with a byte other than zero, so a terminator found below was written by ReadDeviceId
  // and was not there before.
  buffer.fill('\x7f');
  ASSERT_TRUE(ReadDeviceId(port.handle(), buffer));
  // Checked before the buffer is used as a C string; without a terminator the string constructor
  // would read past the end.
  ASSERT_NE(std::memchr(buffer.data(), '\0', buffer.size()), nullptr) << "not terminated";
  EXPECT_EQ(std::string(buffer.data()), GetParam().expected);
}

// Texts of 254 and 255 characters come back whole, and 300 are cut to the first 255. A zero inside
// the text ends it: of the 13 stored bytes the caller sees the six of "MFG:A;". The 13 is given
// because the literal would otherwise stop at that zero.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PortDeviceIdTest,
    ::testing::Values(DeviceIdCase{"one", "M", "M"}, DeviceIdCase{"b254", Filled(254), Filled(254)},
                      DeviceIdCase{"b255", Filled(255), Filled(255)},
                      DeviceIdCase{"b300", Filled(300), Filled(255)},
                      DeviceIdCase{"zero", std::string("MFG:A;\0MDL:B;", 13), "MFG:A;"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortLayerTest, NoDeviceIdWhenThereIsNone) {
  Port port("LPT1");
  ASSERT_TRUE(port.open());
  std::array<char, kDeviceIdBufferSize> buffer{};
  ASSERT_TRUE(printer.SetDeviceId(0, ""));
  EXPECT_FALSE(ReadDeviceId(port.handle(), buffer)) << "an empty reply is no device ID";
  // Stores a good text first, so that the second refusal comes from the failing request and not
  // from an empty reply.
  ASSERT_TRUE(printer.SetDeviceId(0, "MDL:X;"));
  ASSERT_TRUE(printer.SetDeviceIdMode(0, "fail"));
  EXPECT_FALSE(ReadDeviceId(port.handle(), buffer)) << "a failed request is no device ID";
}

TEST_F(PortLayerTest, ReadWaitsOutItsTimeoutWhenNothingComes) {
  Port port("LPT1");
  ASSERT_TRUE(port.open());
  const Timed r = ReadTimed(port.handle(), 64);
  // Running out of time is not a failure: the status is kOk and the count 0. The lower bound shows
  // that the read did wait; the upper one leaves room for a slow machine and still catches a hang.
  EXPECT_EQ(r.result.status, platform::IoStatus::kOk);
  EXPECT_EQ(r.result.count, 0u);
  EXPECT_GE(r.took, 100ms);
  EXPECT_LT(r.took, 3s);
}

TEST_F(PortLayerTest, ReadReturnsOnceTheBytesAreThere) {
  Port port("LPT1");
  ASSERT_TRUE(port.open());
  // A read that waited out its timeout would take 100 ms each; over several reads the
  // total tells the two apart even on a busy machine.
  constexpr int kRounds = 5;
  Clock::duration total{};
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(printer.QueueBackchannel(0, "0123456789"));
    // Asks for exactly the ten bytes that are queued, so the read can end as soon as it has them.
    // Five full timeouts would add up to 500 ms, and the total has to stay below that.
    const Timed whole = ReadTimed(port.handle(), 10);
    EXPECT_EQ(whole.result.status, platform::IoStatus::kOk);
    EXPECT_EQ(whole.bytes, "0123456789");
    total += whole.took;
  }
  EXPECT_LT(total, kRounds * 100ms) << "waited for the timeout with every byte in hand";

  ASSERT_TRUE(printer.QueueBackchannel(0, "abc"));
  // Three bytes of the 64 asked for are still kOk. No time is checked, since this read may wait
  // for more.
  const Timed part = ReadTimed(port.handle(), 64);
  EXPECT_EQ(part.result.status, platform::IoStatus::kOk);
  EXPECT_EQ(part.bytes, "abc");
}

TEST_F(PortLayerTest, WritesInEachMode) {
  struct Case {
    const char *mode;
    platform::IoStatus status;
    std::uint32_t count;
    bool waitsOut;  // gives up only after 50 ms per byte
  } cases[] = {
      {"all", platform::IoStatus::kOk, 8, false},
      {"pieces 3", platform::IoStatus::kOk, 8, false},
      {"stall", platform::IoStatus::kOk, 0, true},
      {"zero", platform::IoStatus::kOk, 0, true},
      {"fail", platform::IoStatus::kFailed, 0, false},
  };
  ASSERT_TRUE(printer.SetPjl(0, false));
  Port port("LPT1");
  ASSERT_TRUE(port.open());
  const std::string bytes = "ABCDEFGH";
  // "pieces 3" takes at most three bytes at a time, so the write has to go on, 3 + 3 + 2, to
  // report all 8. "stall" and "zero" take nothing, which is kOk with a count of 0 after at least 8
  // times 50 ms, or 400 ms. "fail" is the one case that ends in kFailed.
  for (const Case &c : cases) {
    ASSERT_TRUE(printer.SetWriteMode(0, c.mode)) << c.mode;
    // Received accumulates over writes, so it is emptied before each case.
    ASSERT_TRUE(printer.ClearReceived(0));
    const Timed w = WriteTimed(port.handle(), bytes);
    EXPECT_EQ(w.result.status, c.status) << c.mode;
    EXPECT_EQ(w.result.count, c.count) << c.mode;
    EXPECT_EQ(printer.Received(0), bytes.substr(0, c.count)) << c.mode;
    if (c.waitsOut) {
      EXPECT_GE(w.took, 50ms * bytes.size()) << c.mode;
      EXPECT_LT(w.took, 10s) << c.mode;
    }
  }
}

TEST_F(PortLayerTest, DeviceThatFillsUpGivesAShortCount) {
  ASSERT_TRUE(printer.SetPjl(0, false));
  ASSERT_TRUE(printer.SetWriteMode(0, "limit 3"));  // room for three bytes, then none
  Port port("LPT1");
  ASSERT_TRUE(port.open());
  const Timed w = WriteTimed(port.handle(), "0123456789");
  EXPECT_EQ(w.result.status, platform::IoStatus::kOk);
  EXPECT_EQ(w.result.count, 3u);
  EXPECT_EQ(printer.Received(0), "012");
  // The time allowed follows the ten bytes offered, not the three taken: 10 times 50 ms.
  EXPECT_GE(w.took, 500ms);
  EXPECT_LT(w.took, 10s);
}

TEST_F(PortLayerTest, DeviceVanishingUnderAnOpenPort) {
  Port port("LPT1");
  ASSERT_TRUE(port.open());
  ASSERT_TRUE(printer.SetPresent(0, false));
  EXPECT_EQ(Write(port.handle(), "x").status, platform::IoStatus::kFailed);
  EXPECT_EQ(ReadTimed(port.handle(), 8).result.status, platform::IoStatus::kFailed);
  std::array<char, kDeviceIdBufferSize> buffer{};
  EXPECT_FALSE(ReadDeviceId(port.handle(), buffer));
  // A temporary, released at the end of the statement, so this try holds nothing when the device
  // returns.
  EXPECT_FALSE(Port("LPT1").open()) << "opened a port whose device is gone";

  ASSERT_TRUE(printer.SetPresent(0, true));
  // The first port is still held here; its dead handle must not keep the same name from being
  // opened again.
  Port again("LPT1");
  EXPECT_TRUE(again.open()) << "the device came back but its port cannot be opened";
  EXPECT_EQ(Write(port.handle(), "x").status, platform::IoStatus::kFailed)
      << "the old handle came back to life";
}

}  // namespace
}  // namespace tandril::testsupport
