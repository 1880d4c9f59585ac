// The shared port table tampered with, through the real module: garbage in every field, slots
// that name this very process with a handle that is some other descriptor's number or
// another port's live handle, and objects a newcomer must refuse. The module never touches
// a descriptor it did not open (a sentinel file stays unread, unwritten and open), never
// registers one port's printer under another, and enumeration and channels go on working.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "fault_module.h"
#include "platform/platform.h"

namespace tandril::faulttest {
namespace {

const std::string kModels[kPortCount] = {"Plain One", "Plain Two", "Plain Three"};

// What a tampering step may use: the object's name, the process's identity, the sentinel
// descriptor and a live handle of this process (a channel on the third port).
struct Target {
  std::string shm;
  platform::ProcessIdentity self;
  int sentinel;
  PortHandle liveHandle;
};

// Every slot names this process as holder of `handle`.
bool ClaimEverySlot(const Target &target, PortHandle handle, int slots) {
  bool ok = true;
  for (int i = 0; i < slots; ++i) {
    PortSlot slot{1, 0, handle, target.self.pid, 0, target.self.startTime};
    ok = ok && WriteSharedTable(target.shm, &slot, sizeof slot,
                                offsetof(posix::SharedTable, ports) + i * sizeof(PortSlot));
  }
  return ok;
}

// Descriptors open in this process other than those on the table's object, which the module
// lets go of once the object stops reading as a table.
int DescriptorsBesidesTable(const std::string &shm) {
  int onTable = 0;
  const std::string target = "/dev/shm" + shm;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    onTable += std::filesystem::read_symlink(entry.path(), error) == target ? 1 : 0;
  }
  return OpenDescriptorCount() - onTable;
}

struct Tampering {
  const char *label;
  std::function<bool(const Target &)> apply;
};

const Tampering kTamperings[] = {
    {"garbage in every slot and attacher",
     [](const Target &t) {
       std::vector<unsigned char> junk(posix::kSharedTableSize - sizeof(posix::SharedTableHeader),
                                       0xA5);
       return WriteSharedTable(t.shm, junk.data(), junk.size(), sizeof(posix::SharedTableHeader));
     }},
    {"slots name us with the sentinel's descriptor number",
     [](const Target &t) {
       return ClaimEverySlot(t, static_cast<PortHandle>(t.sentinel), kPortCount - 1);
     }},
    {"slots name us with a token-shaped sentinel number",
     [](const Target &t) {
       const auto forged = static_cast<PortHandle>(std::uint64_t(t.sentinel) << 8 | 1);
       return ClaimEverySlot(t, forged, kPortCount - 1);
     }},
    {"slots name us with another port's live handle",
     [](const Target &t) { return ClaimEverySlot(t, t.liveHandle, kPortCount - 1); }},
    {"every bit set",
     [](const Target &t) {
       std::vector<unsigned char> ones(posix::kSharedTableSize, 0xFF);
       return WriteSharedTable(t.shm, ones.data(), ones.size(), 0);
     }},
};

void PrintTo(const Tampering &tampering, std::ostream *out) {
  *out << tampering.label;
}

class SharedTableFaultTest : public FaultTest, public ::testing::WithParamInterface<Tampering> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FaultTest::SetUp());
    for (int i = 0; i < kPortCount; ++i) {
      ASSERT_TRUE(printer.SetDeviceId(i, "MFG:Other;MDL:" + kModels[i] + ";CMD:PJL;"));
      ASSERT_TRUE(printer.SetPjl(i, false));
    }
  }
};

TEST_P(SharedTableFaultTest, NoForeignDescriptorIsUsedAndPortsStayUsable) {
  const Tampering &tampering = GetParam();
  const std::string shm = env.shmName();
  const std::string sentinelPath = env.dir() + "/sentinel";
  Child child([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    const std::vector<PeripheralId> ids = module.Enumerate();
    if (ids.size() != kPortCount) {
      return 3;
    }
    const int descriptors = DescriptorsBesidesTable(shm);
    const int sentinel = open(sentinelPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    Channel *third = module.Open(ids[2]);
    const std::optional<posix::SharedTable> before = ReadSharedTable(shm);
    if (sentinel < 0 || third == nullptr || !before) {
      return 4;
    }
    const Target target{shm, platform::CurrentProcess(), sentinel,
                        static_cast<PortHandle>(before->ports.slots[2].handle)};
    if (!tampering.apply(target)) {
      return 5;
    }

    // Whatever the table says now: probe everything, use every channel, twice over.
    std::set<std::string> seen;
    for (int round = 0; round < 2; ++round) {
      for (const PeripheralId id : module.Enumerate()) {
        seen.insert(std::to_string(id));
      }
      for (int i = 0; i < kPortCount - 1; ++i) {
        if (Channel *channel = module.Open(ids[i])) {
          uint32_t count = 0;
          (void)module.Write(channel, "x", &count);
          char buffer[8];
          count = sizeof buffer;
          (void)module.readChannel(channel, buffer, &count);
          (void)module.closeChannel(channel);
        }
      }
      uint32_t count = 0;
      Tell(toParent, "third writes " + std::to_string(module.Write(third, "3", &count)));
    }
    (void)module.closeChannel(third);
    // Once every port has been through a channel, the table is the module's own again.
    Tell(toParent, "finally found " + std::to_string(module.Enumerate().size()));
    Channel *again = module.Open(ids[0]);
    Tell(toParent, "reopened " + std::to_string(again != nullptr));
    (void)module.closeChannel(again);

    std::string pairs;
    for (const Entry &entry : module.Entries()) {
      pairs += entry.name + "@" + entry.port + ";";
    }
    Tell(toParent, "entries " + pairs);
    struct stat info {};
    const bool stillOpen = fcntl(sentinel, F_GETFD) >= 0;
    const bool untouched =
        fstat(sentinel, &info) == 0 && info.st_size == 0 && lseek(sentinel, 0, SEEK_CUR) == 0;
    Tell(toParent, std::string("sentinel ") + (stillOpen ? "open" : "closed") + " " +
                       (untouched ? "untouched" : "touched"));
    close(sentinel);
    Tell(toParent, "descriptors " + std::to_string(DescriptorsBesidesTable(shm) - descriptors));
    return Leaked() ? 9 : 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Hear(), "third writes 0") << "a channel's own handle stopped working";
  EXPECT_EQ(child.Hear(), "third writes 0");
  EXPECT_EQ(child.Hear(), "finally found 3");
  EXPECT_EQ(child.Hear(), "reopened 1");
  EXPECT_EQ(child.Hear(), "entries Plain One@LPT1;Plain Two@LPT2;Plain Three@LPT3;")
      << "a printer was registered under a port it is not on";
  EXPECT_EQ(child.Hear(), "sentinel open untouched");
  EXPECT_EQ(child.Hear(), "descriptors 0");
  EXPECT_EQ(child.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tamperings, SharedTableFaultTest, ::testing::ValuesIn(kTamperings),
                         [](const auto &info) {
                           std::string name;
                           for (const char c : std::string(info.param.label)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// Objects a newcomer must not share: it works with a table of its own instead, and its
// ports and channels behave as ever.
TEST(SharedTableNewcomerTest, RefusesABrokenObjectAndStillWorks) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  struct Case {
    const char *label;
    std::function<void(int fd)> spoil;
  };
  const Case cases[] = {
      {"truncated", [](int fd) { (void)!ftruncate(fd, 40); }},
      {"wrong magic",
       [](int fd) {
         (void)!ftruncate(fd, static_cast<off_t>(posix::kSharedTableSize));
         const std::uint32_t magic = posix::kSharedTableMagic ^ 1;
         (void)!pwrite(fd, &magic, sizeof magic, 0);
       }},
      {"garbage throughout",
       [](int fd) {
         std::vector<unsigned char> junk(posix::kSharedTableSize, 0x5C);
         (void)!pwrite(fd, junk.data(), junk.size(), 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestEnvironment env;
    env.WriteRegistry(true, false, &printer);
    ASSERT_TRUE(OnePlainPrinter(printer));
    const int fd = shm_open(env.shmName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    c.spoil(fd);
    close(fd);
    Child child([&](int toParent) {
      Module module;
      if (!module.Load()) {
        return 2;
      }
      const std::vector<PeripheralId> found = module.Enumerate();
      Channel *channel = found.size() == 1 ? module.Open(found[0]) : nullptr;
      uint32_t count = 0;
      const uint32_t wrote = channel != nullptr ? module.Write(channel, "ok", &count) : 99;
      // A second open of the held port still fails, without the shared table.
      Tell(toParent, "found " + std::to_string(found.size()) + " wrote " + std::to_string(wrote) +
                         " second " +
                         std::to_string(found.empty() ? 99 : module.Open(found[0]) != nullptr));
      (void)module.closeChannel(channel);
      return Leaked() ? 9 : 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Hear(), "found 1 wrote 0 second 0");
    EXPECT_EQ(child.Wait(), 0);
  }
}

}  // namespace
}  // namespace tandril::faulttest

namespace tandril::faulttest {
namespace {

// Whoever may write the object shrinks it while a job holds a channel: the job goes on,
// every byte arrives, the channel closes and the port opens again; nothing dies of a signal.
TEST(SharedTableShrunkTest, AChannelOpenWhileTheObjectIsCutKeepsWorking) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  for (const off_t size : {off_t{0}, off_t{40}}) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    TestEnvironment env;
    env.WriteRegistry(true, false, &printer);
    ASSERT_TRUE(OnePlainPrinter(printer));
    ASSERT_TRUE(printer.ClearReceived(0));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    Child job([&go](int toParent) {
      close(go[1]);
      Module module;
      if (!module.Load()) {
        return 2;
      }
      const std::vector<PeripheralId> found = module.Enumerate();
      Channel *channel = found.size() == 1 ? module.Open(found[0]) : nullptr;
      uint32_t count = 0;
      if (channel == nullptr || module.Write(channel, "before;", &count) != TRX_OK) {
        return 3;
      }
      Tell(toParent, "writing");
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) {
        return 4;
      }
      const uint32_t wrote = module.Write(channel, "after;", &count);
      const uint32_t closed = module.closeChannel(channel);
      Channel *again = module.Open(found[0]);
      Tell(toParent, "wrote " + std::to_string(wrote) + " closed " + std::to_string(closed) +
                         " reopened " + std::to_string(again != nullptr));
      (void)module.closeChannel(again);
      return Leaked() ? 9 : 0;
    });
    close(go[0]);
    ASSERT_TRUE(job.started());
    ASSERT_EQ(job.Hear(), "writing");
    {
      const UniqueFd fd(shm_open(env.shmName().c_str(), O_RDWR | O_CLOEXEC, 0));
      ASSERT_TRUE(fd.valid());
      ASSERT_EQ(ftruncate(fd.get(), size), 0);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(job.Hear(), "wrote 0 closed 0 reopened 1");
    EXPECT_EQ(job.Wait(), 0) << "the job died";
    EXPECT_EQ(printer.Received(0), "before;after;");
  }
}

}  // namespace
}  // namespace tandril::faulttest
