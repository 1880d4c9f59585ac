// Holder identity on Win32 with real processes, the tick counter, the shared table's
// placement, and the port calls on a port that is missing.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "platform/platform.h"
#include "platform/win32/port_handles.h"
#include "platform/win32/shared_table.h"
#include "port/port_table.h"

namespace tandril::platform {
namespace {

// Joins the two 32-bit halves of the creation FILETIME into one 64-bit count of 100 ns units: high
// 1 and low 5 give 4294967301. The tests use it as a ProcessIdentity start time, so it has to keep
// the full precision that ProcessAlive compares.
std::uint64_t CreationTime(HANDLE process) {
  FILETIME c{}, e{}, k{}, u{};
  // GetProcessTimes fills all four times and takes no null pointers, so the unused three are still
  // passed.
  EXPECT_TRUE(GetProcessTimes(process, &c, &e, &k, &u));
  return (static_cast<std::uint64_t>(c.dwHighDateTime) << 32) | c.dwLowDateTime;
}

TEST(Win32Process, ThisProcessIsItsOwnLiveHolder) {
  const ProcessIdentity self = CurrentProcess();
  EXPECT_EQ(self.pid, GetCurrentProcessId());
  EXPECT_NE(self.startTime, 0u);
  EXPECT_TRUE(ProcessAlive(self));
  EXPECT_FALSE(ProcessAlive({self.pid, self.startTime + 1})) << "a reused id is not the holder";
  // A correct start time does not rescue a wrong id: both halves of the identity have to match.
  EXPECT_FALSE(ProcessAlive({0, self.startTime}));
}

TEST(Win32Process, AKilledProcessIsDeadWhetherOrNotItsIdIsStillKept) {
  char command[] = "cmd.exe /c exit";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // Started suspended, the child cannot run its "exit" and be gone before the first ProcessAlive
  // check below.
  ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &startup, &child));
  const ProcessIdentity who{child.dwProcessId, CreationTime(child.hProcess)};
  EXPECT_TRUE(ProcessAlive(who));
  ASSERT_TRUE(TerminateProcess(child.hProcess, 9));
  // TerminateProcess only begins the ending. Without this wait the next check could still meet a
  // live process.
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(ProcessAlive(who)) << "ended, its id kept alive by our handle";
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // With both handles closed the system may drop the id or give it to a new process. The answer is
  // false either way, in the second case because the start time differs.
  EXPECT_FALSE(ProcessAlive(who)) << "ended, its id released";
}

TEST(Win32Clock, TickCountIsTheSystemsMillisecondCounter) {
  // The counter moves in steps of up to about 16 ms, on Windows as under Wine.
  const std::uint32_t before = TickCountMs();
  Sleep(100);
  const std::uint32_t after = TickCountMs();
  // The subtraction is unsigned, so it survives the counter's wrap: 0xFFFFFFF0 before and 0x54
  // after still give 100. The lower bound of 70 leaves room for coarse steps, the upper one for a
  // busy machine.
  EXPECT_GE(after - before, 70u);
  EXPECT_LT(after - before, 5000u);
  // GetTickCount is read last, so the difference is small and not negative. A counter with another
  // starting point would give a large number here.
  EXPECT_LT(static_cast<std::uint32_t>(GetTickCount()) - after, 1000u);
}

TEST(Win32SharedTable, TheTableLivesInASectionMarkedShared) {
  PortTable *table = win32::SharedPortTable();
  // Edits of a slot land in that one copy.
  EditPortSlot(
      1,
      [](PortSlot &slot, void *) {
        slot.statusDone = 0x5a;
        return true;
      },
      nullptr);
  EXPECT_EQ(table->slots[1].statusDone, 0x5au);
  // A module handle is the image's base address. The headers are found from it, and each section's
  // VirtualAddress is an offset from it.
  const auto *base = reinterpret_cast<const unsigned char *>(GetModuleHandleA(nullptr));
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  const IMAGE_SECTION_HEADER *found = nullptr;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const auto *start = base + section->VirtualAddress;
    const auto *at = reinterpret_cast<const unsigned char *>(table);
    // Both ends are tested, so a table that only begins inside a section does not count as placed
    // there.
    if (at >= start && at + sizeof(PortTable) <= start + section->Misc.VirtualSize) {
      found = section;
    }
  }
  ASSERT_NE(found, nullptr);
  // The name is an 8-byte field that need not end in a NUL, so the length is given: ".shared"
  // takes 7 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(found->Name), 7), ".shared");
  EXPECT_NE(found->Characteristics & IMAGE_SCN_MEM_SHARED, 0u);
  EXPECT_NE(found->Characteristics & IMAGE_SCN_MEM_WRITE, 0u);
}

TEST(Win32Ports, AMissingPortIsNoDeviceAndForeignHandlesAreRefused) {
  // The test prefix maps no LPT3.
  const OpenResult missing = OpenPortDevice(2);
  EXPECT_EQ(missing.status, OpenStatus::kNoDevice);
  EXPECT_EQ(missing.handle, PortHandle::kNone);
  // Index 2 is a valid slot with nothing behind it, while 3 and -1 lie outside the table's 0 to 2,
  // hence the different status.
  EXPECT_EQ(OpenPortDevice(3).status, OpenStatus::kFailed);
  EXPECT_EQ(OpenPortDevice(-1).status, OpenStatus::kFailed);

  // A handle this process never opened through the seam: refused, never passed on.
  const HANDLE file =
      CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const auto foreign = static_cast<PortHandle>(reinterpret_cast<std::uintptr_t>(file));
  std::array<std::byte, 4> bytes{};
  EXPECT_EQ(WritePortDevice(foreign, bytes).status, IoStatus::kFailed);
  EXPECT_EQ(ReadPortDevice(foreign, bytes).status, IoStatus::kFailed);
  std::array<char, 8> id{};
  EXPECT_FALSE(RequestDeviceId(foreign, id).ok);
  EXPECT_FALSE(SetPortTimeouts(foreign, PortTimeouts{100, 0, 100, 50, 0}));
  ClosePortDevice(foreign);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "x", 1, &written, nullptr)) << "ClosePortDevice left it alone";
  CloseHandle(file);
}

TEST(Win32Ports, OnlyTheExactTokenOfAnOpenHandleReachesTheSystem) {
  const HANDLE file =
      CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const PortHandle token = win32::RegisterPort(file);
  ASSERT_NE(token, PortHandle::kNone);
  EXPECT_EQ(win32::LivePort(token), file);
  // The same low bits in a wider token (a tampered table slot) are not this handle.
  const auto wider = static_cast<PortHandle>(static_cast<std::uint64_t>(token) | (1ull << 32));
  // A 32-bit build that narrowed the token to pointer width would lose bit 32, and 0x100000054
  // would pass for 0x54. The comparison has to use all 64 bits.
  EXPECT_EQ(win32::LivePort(wider), nullptr);
  EXPECT_EQ(win32::UnregisterPort(wider), nullptr);
  // The refused UnregisterPort must leave the real entry in place.
  EXPECT_EQ(win32::LivePort(token), file);
  EXPECT_EQ(win32::UnregisterPort(token), file);
  EXPECT_EQ(win32::LivePort(token), nullptr) << "closed tokens are forgotten";
  // UnregisterPort hands the handle back without closing it, so the test still owns it.
  CloseHandle(file);
}

}  // namespace
}  // namespace tandril::platform
