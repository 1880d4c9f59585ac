// tandril-bench-memory: resident memory added by loading the module and by its first calls.
// Runs in a process of its own so that nothing else is loaded yet; the database library
// (which the module links) is loaded and opened first, as a host would have done, so that
// the module's own share shows apart from the database's.
// Usage: tandril-bench-memory [--table FILE] LIBPERIDB LIBTANDRIL
#include <dirent.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/module_loader.h"
#include "common/registry_text.h"
#include "common/table.h"
#include "tandril/peridb.h"

namespace {

using namespace tandril::bench;

// Resident memory from /proc/self/statm: all of it, and the part backed by files or shared
// memory (code paged in from the libraries, the port table), in KiB.
struct Resident {
  long total = 0;
  long shared = 0;
};

Resident ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  Resident r;
  statm >> size >> r.total >> r.shared;
  const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
  r.total *= pageKiB;
  r.shared *= pageKiB;
  return r;
}

void EmitStep(const std::string &what, Resident before, Resident after, const std::string &note) {
  Row row;
  row.measure = "resident memory added: " + what;
  row.module = static_cast<double>(after.total - before.total);
  row.hasReference = false;
  row.unit = "KiB";
  row.goal = "-";
  row.verdict = Verdict::kInfo;
  row.note = note + " (RSS " + std::to_string(before.total) + " -> " + std::to_string(after.total) +
             " KiB, of which file-backed or shared " +
             std::to_string(after.shared - before.shared) + " KiB)";
  Emit(row);
}

// A directory of the run's own for the registry file and the database, removed at the end.
struct Scratch {
  std::string dir;
  std::string shm;
  ~Scratch() {
    if (!shm.empty()) {
      shm_unlink(shm.c_str());
    }
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          unlink((dir + "/" + e->d_name).c_str());
        }
      }
      closedir(d);
      rmdir(dir.c_str());
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  TakeTableOption(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s [--table FILE] LIBPERIDB LIBTANDRIL\n", argv[0]);
    return 2;
  }
  char dirTemplate[] = "/tmp/tandril-bench-memory-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    std::fprintf(stderr, "tandril-bench-memory: cannot make a temporary directory\n");
    return 1;
  }
  Scratch scratch{dirTemplate, "/tandril-bench-memory-" + std::to_string(getpid())};
  RegistrySetup registry;
  registry.ports[0] = "/dev/null";  // a port that takes every byte and never answers
  const std::string registryPath = scratch.dir + "/registry.reg";
  if (!WriteTextFile(registryPath, RegistryText(registry))) {
    std::fprintf(stderr, "tandril-bench-memory: cannot write %s\n", registryPath.c_str());
    return 1;
  }
  setenv("TANDRIL_REGISTRY", registryPath.c_str(), 1);
  setenv("TANDRIL_DB", (scratch.dir + "/peripherals.db").c_str(), 1);
  setenv("TANDRIL_SHM_NAME", scratch.shm.c_str(), 1);

  std::printf("resident memory (/proc/self/statm)\n");
  const Resident start = ResidentKiB();
  void *peridb = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  const auto getList = peridb != nullptr
                           ? tandril::host::FindFunction<decltype(&DBGetList)>(peridb, "DBGetList")
                           : nullptr;
  const auto addEntry =
      peridb != nullptr ? tandril::host::FindFunction<decltype(&DBAddEntry)>(peridb, "DBAddEntry")
                        : nullptr;
  if (getList == nullptr || addEntry == nullptr) {
    std::fprintf(stderr, "tandril-bench-memory: cannot load %s\n", argv[1]);
    return 1;
  }
  const Resident dbLoaded = ResidentKiB();
  (void)getList(32);
  const PeripheralId id = addEntry(0, "Bench Laser 1", "LPT1", "Tandril");
  const Resident dbOpen = ResidentKiB();

  const tandril::host::Result<tandril::host::Module> load = tandril::host::LoadModule(argv[2]);
  if (!load) {
    std::fprintf(stderr, "tandril-bench-memory: %s\n", load.error().message.c_str());
    return 1;
  }
  const tandril::host::Module &module = *load;
  const Resident loaded = ResidentKiB();
  (void)module.enumPeripherals(nullptr, TRX_TRANSPORT_NAME, "LPT1", 1);
  const Resident enumerated = ResidentKiB();
  Channel *channel = nullptr;
  const bool opened = module.openChannel(id, 0, 0, 0, &channel) == TRX_OK;
  char buffer[64] = {};
  std::uint32_t count = sizeof buffer;
  const bool wrote = opened && module.writeChannel(channel, buffer, &count) == TRX_OK;
  count = sizeof buffer;
  const bool read = opened && module.readChannel(channel, buffer, &count) == TRX_OK;
  if (opened) {
    (void)module.closeChannel(channel);
  }
  const Resident used = ResidentKiB();

  EmitStep("database library (dlopen, with SQLite)", start, dbLoaded,
           "the host's, not the module's");
  EmitStep("database opened and first entry", dbLoaded, dbOpen, "the host's, not the module's");
  EmitStep("dlopen of the module", dbOpen, loaded, "code and data paged in by loading");
  EmitStep("first export call (probe of LPT1 = /dev/null)", loaded, enumerated,
           "the code it runs paged in, and the shared port table attached");
  EmitStep("channel open, 64 B write and read, close", enumerated, used,
           std::string("open ") + (opened ? "ok" : "FAILED") + ", write " +
               (wrote ? "ok" : "failed") + ", read " + (read ? "ok" : "failed"));
  EmitStep("module in all (load + calls)", dbOpen, used, "the module's whole share");
  return opened && wrote ? 0 : 1;
}
