// OpenPort through the core and the Linux seam, on real OS objects named by the registry
// file's Ports key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "port/port_access.h"
#include "port/port_table.h"
#include "ports/registry_reader.h"
#include "posix/posix_test_env.h"
#include "support/child_process.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;
using testsupport::Child;
using testsupport::Tell;

// Opens LPT ports on ptys, FIFOs and plain files, and checks what OpenPort and the platform call
// beneath it report. Each test makes its own environment, writes the Ports key through it and only
// then opens a port by name or index; where the bytes matter, a peer descriptor reads them back.
// OpenPort gives one answer for every failure, so tests that care about the cause ask the platform
// call for its status. The byte views passed to writes do not own their text, which must live
// until the write returns.
std::span<const std::byte> Bytes(const std::string &text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Reads until read gives 0 or fails, so a pty or FIFO peer has to be nonblocking: with the port
// still open, a blocking read would wait for more and not return.
std::string Drain(int fd) {
  std::string got;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// One kind of device: makes it in `dir`, returns its path, and opens a peer descriptor that
// shows what the port wrote.
struct DeviceKind {
  const char *label;
  // Leaves `peer` negative on failure; the caller closes it otherwise.
  std::function<std::string(const std::string &dir, int &peer)> make;
};

int MakePty(std::string &path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    return -1;
  }
  // On Linux, settings made through the master hold for the slave too. Raw mode is thus in place
  // before the port opens its end, and the job passes without echo or changed characters.
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  // ptsname returns a static buffer that a later call may overwrite; the assignment copies it.
  path = ptsname(master);
  return master;
}

const DeviceKind kKinds[] = {
    {"pty",
     [](const std::string &, int &peer) {
       std::string path;
       peer = MakePty(path);
       return path;
     }},
    {"fifo",
     [](const std::string &dir, int &peer) {
       const std::string path = dir + "/fifo";
       mkfifo(path.c_str(), 0600);
       // The reader comes first: with O_NONBLOCK this open returns without waiting for a writer,
       // while a nonblocking open for writing fails as long as the FIFO has no reader.
       peer = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       return path;
     }},
    {"regular file",
     [](const std::string &dir, int &peer) {
       const std::string path = dir + "/file";
       // The peer has a file offset of its own, still at 0 after the port writes, so it reads the
       // job from its start.
       peer = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
       return path;
     }},
};

TEST(PortDeviceTest, OpensTheDeviceThePortsKeyNamesForEachPort) {
  for (const DeviceKind &kind : kKinds) {
    for (int index = 0; index < kPortCount; ++index) {
      SCOPED_TRACE(std::string(kind.label) + " as " + std::string(kPortNames[index]));
      PosixTestEnv env;
      int peer = -1;
      const std::string path = kind.make(env.dir(), peer);
      ASSERT_GE(peer, 0);
      env.MapPorts({{index, path}});
      // One trailing colon belongs to an accepted name; a second one is refused in a later test.
      const PortHandle handle = OpenPort(std::string(kPortNames[index]) + ":");
      ASSERT_NE(handle, PortHandle::kNone);
      const std::string job = "job for " + std::string(kPortNames[index]);
      const platform::IoResult wrote = platform::WritePortDevice(handle, Bytes(job));
      EXPECT_EQ(wrote.status, platform::IoStatus::kOk);
      EXPECT_EQ(wrote.count, job.size());
      // Read before the release, so the bytes must be at the device when the write returns, not
      // only once the port closes.
      EXPECT_EQ(Drain(peer), job);
      ReleasePort(handle);
      close(peer);
    }
  }
}

TEST(PortDeviceTest, AMissingDeviceFailsAndNothingIsCreated) {
  PosixTestEnv env;
  const std::string path = env.Path("lp-missing");
  env.MapPorts({{0, path}});
  EXPECT_EQ(platform::OpenPortDevice(0).status, platform::OpenStatus::kNoDevice);
  EXPECT_EQ(OpenPort("LPT1"), PortHandle::kNone);
  struct stat info {};
  EXPECT_NE(stat(path.c_str(), &info), 0);
  // ENOENT shows that the path is absent, not that stat failed for some other reason.
  EXPECT_EQ(errno, ENOENT);
}

TEST(PortDeviceTest, ASecondOpenOfAHeldPortFailsAndLeavesTheFirstAlone) {
  PosixTestEnv env;
  const std::string path = env.Path("file");
  close(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // LPT2 names the same device: a second road to it is no way around the lock.
  env.MapPorts({{0, path}, {1, path}});
  const PortHandle first = OpenPort("LPT1");
  ASSERT_NE(first, PortHandle::kNone);
  // Records the handle in slot 0, so that the look at the slot below can show that the refused
  // opens changed nothing.
  HoldSlot(0, first);
  EXPECT_EQ(OpenPort("lpt1"), PortHandle::kNone);
  // Pins the cause: the device is held, not missing or badly named.
  EXPECT_EQ(platform::OpenPortDevice(0).status, platform::OpenStatus::kBusy);
  EXPECT_EQ(OpenPort("LPT2"), PortHandle::kNone);
  // Nor from another process.
  Child other([](int toParent) {
    Tell(toParent, OpenPort("LPT1") == PortHandle::kNone ? "refused" : "opened");
    return 0;
  });
  ASSERT_TRUE(other.started());
  EXPECT_EQ(other.Hear(), "refused");
  EXPECT_EQ(other.Wait(), 0);
  const SlotState slot = LookAtSlot(0);
  EXPECT_TRUE(slot.inUse);
  EXPECT_TRUE(slot.heldHere);
  EXPECT_EQ(slot.handle, first);
  EXPECT_EQ(platform::WritePortDevice(first, Bytes("still mine")).count, 10u);
  ReleasePort(first);
  FreeSlot(0);
  // Once released, the port opens again.
  const PortHandle again = OpenPort("LPT1");
  EXPECT_NE(again, PortHandle::kNone);
  ReleasePort(again);
}

TEST(PortDeviceTest, NamesOutsideTheThreePortsNeverOpenAnything) {
  PosixTestEnv env;
  const std::string target = env.Path("target");
  close(open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // Every name a caller might hope for points at the target; only LPT1..LPT3 count.
  env.WritePortValues({{"LPT4", '"' + target + '"'},
                       {"LPT0", '"' + target + '"'},
                       {"COM1", '"' + target + '"'},
                       {"PRN", '"' + target + '"'},
                       {target, '"' + target + '"'}});
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after the target and the values are written; earlier, it would report the
  // test's own opens.
  ASSERT_GE(inotify_add_watch(watch, env.dir().c_str(), IN_OPEN | IN_CREATE), 0);
  for (const std::string &name :
       {std::string("LPT4"), std::string("LPT0"), std::string("COM1"), std::string("PRN"), target,
        std::string("LPT1 "), std::string("LPT1::"), std::string("")}) {
    EXPECT_EQ(OpenPort(name), PortHandle::kNone) << name;
  }
  // The ports are indexes 0 to 2, so -1 and 3 are the nearest ones outside.
  for (const int index : {-1, 3, 4, 1000}) {
    EXPECT_EQ(platform::OpenPortDevice(index).status, platform::OpenStatus::kFailed) << index;
  }
  char events[4096];
  // With no event queued, a nonblocking inotify descriptor fails with EAGAIN, so a negative result
  // means that nothing was opened or created.
  EXPECT_LT(read(watch, events, sizeof events), 0) << "something in the directory was opened";
  close(watch);
}

// An unusable value gives kFailed, while a well-formed one whose device is absent gives kNoDevice:
// a mistake in the key is not reported as a missing printer.
TEST(PortDeviceTest, APortsValueThatIsNoPathOpensNothing) {
  PosixTestEnv env;
  const std::string relative = "lp0";
  const struct {
    const char *label;
    std::string data;
  } cases[] = {
      {"dword", "dword:00000001"},
      {"hex without a terminator", "hex:2f,64,65,76"},
      {"relative path", '"' + relative + '"'},
      {"empty string", "\"\""},
      {"an identity that does not parse", "\"printer:SN:\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // The data is the raw text after the name, so the quotes are part of it and a case can give
    // another value type.
    env.WritePortValues({{"LPT1", c.data}});
    EXPECT_EQ(platform::OpenPortDevice(0).status, platform::OpenStatus::kFailed);
  }
}

TEST(PortDeviceTest, APortNamedByAPrinterNotAttachedIsEmpty) {
  PosixTestEnv env;
  // The process id makes a match with an attached printer's serial unlikely. The identity parses,
  // unlike the one above with nothing after its last colon, so the answer is kNoDevice.
  env.WritePortValues({{"LPT1", "\"printer:SN:tandril-test-" + std::to_string(getpid()) + "\""}});
  EXPECT_EQ(platform::OpenPortDevice(0).status, platform::OpenStatus::kNoDevice);
}

TEST(PortDeviceTest, AnUnusableRegistryFileOpensNoPortAtAll) {
  // The map may send LPT1 elsewhere than /dev/lp0: a file that is there but cannot be read
  // must not fall back to the default device.
  PosixTestEnv env;
  const std::string device = env.Path("printer");
  std::ofstream(device) << "";
  env.WritePortValues({{"LPT1", '"' + device + '"'}});
  // Shows that the mapping works first, so the failures below come from the state of the registry
  // file.
  ASSERT_EQ(platform::OpenPortDevice(0).status, platform::OpenStatus::kOk) << "mapped device";
  {
    // The file already holds the mapping, so adding the full limit takes it past the limit. The
    // block closes the stream, which flushes the text before the next open.
    std::ofstream grow(env.registryPath(), std::ios::app);
    grow << std::string(posix::kRegistryFileMaxBytes, ';');
  }
  EXPECT_EQ(platform::OpenPortDevice(0).status, platform::OpenStatus::kFailed) << "too large";
  std::filesystem::remove(env.registryPath());
  // A directory can be opened for reading, but reading from it fails, so this is a file that is
  // there and gives no text.
  std::filesystem::create_directory(env.registryPath());
  EXPECT_EQ(platform::OpenPortDevice(0).status, platform::OpenStatus::kFailed) << "a directory";
}

TEST(PortDeviceTest, WithoutAPortsValueThePortIsTheLpNode) {
  PosixTestEnv env;
  env.WritePortValues({});
  struct stat info {};
  // Index 1 is /dev/lp1. On a machine that has the node, the open would reach a real device and
  // the result would depend on it.
  if (stat("/dev/lp1", &info) == 0) {
    GTEST_SKIP() << "this machine has a real /dev/lp1";
  }
  EXPECT_EQ(platform::OpenPortDevice(1).status, platform::OpenStatus::kNoDevice);
}

}  // namespace
}  // namespace tandril
