// A scriptable host for the Wine tests: loads a tandril.dll by path and runs the commands
// given as arguments, in order, printing one line per result for the test to read.
//   exports            each export by name and by ordinal, and ordinals 0 and 6
//   section            the .shared section's size and flags, as mapped in this process
//   table              the three port slots as this process sees the shared section
//   pid                this process's id, as "process pid N"
//   enum FILTER RESCAN TRXEnumPeripherals ("-" for a null filter); each report, then the result
//   open ID            TRXOpenChannel; the channel is kept for the commands below
//   open2 ID           the same, into a second channel
//   read N             TRXReadChannel of up to N bytes, with the time it took
//   write TEXT         TRXWriteChannel of TEXT, with the time it took
//   write2 TEXT        the same on the second channel
//   close, close2      TRXCloseChannel
//   exclusive PATH     whether PATH can be opened with no sharing right now
//   wait               prints "waiting" and waits for a line on standard input
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/port_table.h"
#include "tandril/transport.h"

namespace {

using CloseFn = decltype(&TRXCloseChannel);
using EnumFn = decltype(&TRXEnumPeripherals);
using OpenFn = decltype(&TRXOpenChannel);
using ReadFn = decltype(&TRXReadChannel);
using WriteFn = decltype(&TRXWriteChannel);

struct Module {
  HMODULE dll = nullptr;
  CloseFn close = nullptr;
  EnumFn enumerate = nullptr;
  OpenFn open = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
};

constexpr const char *kNames[] = {"TRXCloseChannel", "TRXEnumPeripherals", "TRXOpenChannel",
                                  "TRXReadChannel", "TRXWriteChannel"};

FARPROC ByOrdinal(HMODULE dll, WORD ordinal) {
  return GetProcAddress(dll, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

template <typename Fn>
Fn As(FARPROC p) {
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
}

const IMAGE_SECTION_HEADER *SharedSection(HMODULE dll) {
  const auto *base = reinterpret_cast<const unsigned char *>(dll);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (std::strncmp(reinterpret_cast<const char *>(section->Name), ".shared", 8) == 0) {
      return section;
    }
  }
  return nullptr;
}

int32_t TRX_CALL Report(PeripheralId id) {
  std::printf("reported %u\n", static_cast<unsigned>(id));
  std::fflush(stdout);
  return 1;
}

std::string Hex(const unsigned char *data, DWORD n) {
  std::string out;
  char two[3];
  for (DWORD i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trx_host DLL COMMAND...\n");
    return 2;
  }
  Module m;
  m.dll = LoadLibraryA(argv[1]);
  if (m.dll == nullptr) {
    std::printf("load failed %lu\n", GetLastError());
    return 1;
  }
  m.close = As<CloseFn>(GetProcAddress(m.dll, kNames[0]));
  m.enumerate = As<EnumFn>(GetProcAddress(m.dll, kNames[1]));
  m.open = As<OpenFn>(GetProcAddress(m.dll, kNames[2]));
  m.read = As<ReadFn>(GetProcAddress(m.dll, kNames[3]));
  m.write = As<WriteFn>(GetProcAddress(m.dll, kNames[4]));
  Channel *channels[2] = {nullptr, nullptr};

  for (int i = 2; i < argc; ++i) {
    const std::string cmd = argv[i];
    auto arg = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
    if (cmd == "exports") {
      for (WORD ord = 1; ord <= 5; ++ord) {
        const FARPROC byName = GetProcAddress(m.dll, kNames[ord - 1]);
        const FARPROC byOrd = ByOrdinal(m.dll, ord);
        std::printf("export %s %u %s\n", kNames[ord - 1], ord,
                    byName != nullptr && byName == byOrd ? "same" : "differs");
      }
      for (WORD ord : {WORD{0}, WORD{6}}) {
        std::printf("ordinal %u %s\n", ord, ByOrdinal(m.dll, ord) != nullptr ? "found" : "none");
      }
    } else if (cmd == "section") {
      const IMAGE_SECTION_HEADER *s = SharedSection(m.dll);
      if (s == nullptr) {
        std::printf("section none\n");
      } else {
        std::printf("section size %lu shared %d write %d\n", s->Misc.VirtualSize,
                    (s->Characteristics & IMAGE_SCN_MEM_SHARED) != 0,
                    (s->Characteristics & IMAGE_SCN_MEM_WRITE) != 0);
      }
    } else if (cmd == "table") {
      const IMAGE_SECTION_HEADER *s = SharedSection(m.dll);
      if (s == nullptr || s->Misc.VirtualSize < sizeof(tandril::PortTable)) {
        std::printf("table none\n");
        continue;
      }
      const auto *table = reinterpret_cast<const tandril::PortTable *>(
          reinterpret_cast<const unsigned char *>(m.dll) + s->VirtualAddress);
      for (int p = 0; p < tandril::kPortCount; ++p) {
        const tandril::PortSlot &slot = table->slots[p];
        std::printf("slot %d inUse %u statusDone %u holder %u handle %s\n", p, slot.inUse,
                    slot.statusDone, slot.holderPid,
                    slot.handle == tandril::PortHandle::kNone ? "none" : "set");
      }
    } else if (cmd == "pid") {
      std::printf("process pid %lu\n", GetCurrentProcessId());
    } else if (cmd == "enum") {
      const std::string filter = arg();
      const uint32_t rescan = static_cast<uint32_t>(std::strtoul(arg(), nullptr, 10));
      const DWORD start = GetTickCount();
      const uint32_t r =
          m.enumerate(Report, "Tandril", filter == "-" ? nullptr : filter.c_str(), rescan);
      std::printf("enum result %u ms %lu\n", r, GetTickCount() - start);
    } else if (cmd == "open" || cmd == "open2") {
      Channel *&channel = channels[cmd == "open" ? 0 : 1];
      const PeripheralId id = static_cast<PeripheralId>(std::strtoul(arg(), nullptr, 10));
      const DWORD start = GetTickCount();
      const uint32_t r = m.open(id, 0, 0, 0, &channel);
      std::printf("%s result %u channel %s ms %lu\n", cmd.c_str(), r,
                  channel != nullptr ? "set" : "null", GetTickCount() - start);
    } else if (cmd == "read") {
      unsigned char buffer[512];
      uint32_t count = static_cast<uint32_t>(std::strtoul(arg(), nullptr, 10));
      count = count > sizeof buffer ? sizeof buffer : count;
      const DWORD start = GetTickCount();
      const uint32_t r = m.read(channels[0], buffer, &count);
      std::printf("read result %u count %u ms %lu data %s\n", r, count, GetTickCount() - start,
                  Hex(buffer, r == 0 ? count : 0).c_str());
    } else if (cmd == "write" || cmd == "write2") {
      const std::string text = arg();
      uint32_t count = static_cast<uint32_t>(text.size());
      const DWORD start = GetTickCount();
      const uint32_t r = m.write(channels[cmd == "write" ? 0 : 1], text.data(), &count);
      std::printf("%s result %u count %u ms %lu\n", cmd.c_str(), r, count, GetTickCount() - start);
    } else if (cmd == "close" || cmd == "close2") {
      Channel *&channel = channels[cmd == "close" ? 0 : 1];
      std::printf("%s result %u\n", cmd.c_str(), m.close(channel));
      channel = nullptr;
    } else if (cmd == "exclusive") {
      const HANDLE h =
          CreateFileA(arg(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      std::printf("exclusive %s %lu\n", h != INVALID_HANDLE_VALUE ? "yes" : "no",
                  h != INVALID_HANDLE_VALUE ? 0 : GetLastError());
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    } else if (cmd == "wait") {
      std::printf("waiting\n");
      std::fflush(stdout);
      char line[64];
      if (std::fgets(line, sizeof line, stdin) == nullptr) {
        std::printf("stdin closed\n");
      }
    } else {
      std::printf("unknown command %s\n", cmd.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  std::printf("done\n");
  return 0;
}
