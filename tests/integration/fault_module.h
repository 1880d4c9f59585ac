// What the fault tests share: the real module loaded with dlopen (always in a child process,
// so every test starts from a module that has never run), the database seen through the
// libperidb.so the module loaded, and the shared port table read from outside.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "common/enumeration.h"
#include "common/module_loader.h"
#include "ports/shared_table.h"
#include "support/child_process.h"
#include "support/printer_test.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb.h"
#include "tandril/transport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tandril::faulttest {

using testsupport::Child;
using testsupport::Tell;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

// Children leave with _exit, which skips the sanitizer's leak check at exit: they run it
// themselves before they go. Always false in a build without the sanitizers.
inline bool Leaked() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// A listed model (it is sent the status request) and two that are not.
inline constexpr const char *kListedId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;";
inline constexpr const char *kPlainId2 = "MFG:Other;MDL:Plain Two;CMD:PJL;";
inline constexpr const char *kPlainId3 = "MFG:Other;MDL:Plain Three;CMD:PJL;";
inline constexpr std::string_view kStatusRequestStart = "\x1b%-12345X@PJL INFO STATUS\n";
inline constexpr const char *kPlainId1 = "MFG:Other;MDL:Plain One;CMD:PJL;";

// One unlisted PJL printer on LPT1; LPT2 and LPT3 answer with an empty device ID.
inline bool OnePlainPrinter(const testsupport::VPrinterMount &printer) {
  return printer.SetDeviceId(0, kPlainId1) && printer.SetDeviceId(1, "") &&
         printer.SetDeviceId(2, "");
}

// Where most fault tests start.
using FaultTest = testsupport::PrinterTest;

// One database entry, as the module's own database library describes it.
struct Entry {
  PeripheralId id = 0;
  std::string name, port, type;
  bool operator<(const Entry &other) const { return id < other.id; }
};

// The five exports, plus the database calls of the libperidb.so the module brought in.
// Never unloaded: children leave with _exit, and the module keeps nothing to tear down.
struct Module : host::Module {
  PeripheralList *(*getList)(uint32_t) = nullptr;
  uint32_t (*getName)(PeripheralId, char *) = nullptr;
  uint32_t (*getPort)(PeripheralId, char *, uint32_t *) = nullptr;
  uint32_t (*getType)(PeripheralId, char *) = nullptr;

  bool Load() {
    host::Result<host::Module> load = host::LoadModule(testsupport::ModulePath());
    if (!load) {
      std::fprintf(stderr, "%s\n", load.error().message.c_str());
      return false;
    }
    static_cast<host::Module &>(*this) = std::move(*load);
    getList = host::FindFunction<decltype(getList)>(library, "DBGetList");
    getName = host::FindFunction<decltype(getName)>(library, "DBGetName");
    getPort = host::FindFunction<decltype(getPort)>(library, "DBGetLocalPort");
    getType = host::FindFunction<decltype(getType)>(library, "DBGetConnectionType");
    const bool all = getList && getName && getPort && getType;
    if (!all) {
      std::fprintf(stderr, "the module's database library lacks a call the tests need\n");
    }
    return all;
  }

  // What one enumeration reported, in order.
  std::vector<PeripheralId> Enumerate(const char *filter = nullptr, uint32_t rescan = 1) const {
    return host::CollectPeripherals(*this, filter, rescan).ids;
  }

  // Opens a channel to `id`; null when the open failed.
  Channel *Open(PeripheralId id) const {
    Channel *channel = nullptr;
    return openChannel(id, 0, 0, 0, &channel) == TRX_OK ? channel : nullptr;
  }

  // Writes `bytes` in one call; the result code, with the count written in `*count`.
  uint32_t Write(Channel *channel, std::string_view bytes, uint32_t *count) const {
    *count = static_cast<uint32_t>(bytes.size());
    return writeChannel(channel, bytes.data(), count);
  }

  std::vector<Entry> Entries() const {
    std::vector<Entry> entries;
    const PeripheralList *list = getList(DB_LIST_ALL);
    for (const PeripheralNode *node = list != nullptr ? list->head : nullptr; node != nullptr;
         node = node->next) {
      char name[DB_NAME_SIZE] = "";
      char port[DB_LOCAL_PORT_SIZE] = "";
      char type[DB_CONNECTION_TYPE_SIZE] = "";
      uint32_t size = sizeof port;
      getName(node->value, name);
      getPort(node->value, port, &size);
      getType(node->value, type);
      entries.push_back({node->value, name, port, type});
    }
    return entries;
  }
};

// Descriptors open in this process, as the kernel lists them.
inline int OpenDescriptorCount() {
  int count = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (const dirent *entry = readdir(dir)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    --count;  // the directory's own descriptor
  }
  return count;
}

// The shared port table's object as it is now, read without attaching to it.
inline std::optional<posix::SharedTable> ReadSharedTable(const std::string &name) {
  const UniqueFd fd(shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) {
    return std::nullopt;
  }
  posix::SharedTable table{};
  const bool whole = pread(fd.get(), &table, sizeof table, 0) == static_cast<ssize_t>(sizeof table);
  return whole ? std::optional(table) : std::nullopt;
}

// Overwrites part of the object, as a process with write access to it could.
inline bool WriteSharedTable(const std::string &name, const void *bytes, std::size_t size,
                             std::size_t offset) {
  const UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
  return fd.valid() &&
         pwrite(fd.get(), bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// How often `needle` occurs in `text`.
inline int Occurrences(std::string_view text, std::string_view needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace tandril::faulttest
