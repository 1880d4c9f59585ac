/*
 * Prepares what the benchmarks run on and reads the printer's CPU use from /proc. Setup goes from
 * the printer to the registry file, the loaded module, the database entries and the write modes,
 * and stops at the first step that fails with its reason in the error string. The registry text
 * takes its device paths from the printer, so the printer is checked first.
 */
#include "system/rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tandril/peridb.h"

namespace tandril::bench {

namespace {

// A small /proc file's text; empty when the process is gone (reading a file of a process
// that exits meanwhile fails, and a stream would throw).
std::string ReadProcFile(const std::string &path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char buffer[4096];
  ssize_t n = 0;
  // Appends by length, so the NUL bytes between cmdline arguments survive; a read error ends the
  // loop and keeps what was read so far.
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// utime + stime of one process, in clock ticks, from /proc/PID/stat.
std::int64_t ProcessTicks(const std::string &pid) {
  const std::string text = ReadProcFile("/proc/" + pid + "/stat");
  // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' ends
  // it: in "7 (a) b) S 1", skipping two characters from there lands on S, field 3.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::int64_t ticks = 0;
  // After the command: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && (fields >> field); ++i) {
    if (i == 14 || i == 15) {
      ticks += std::strtoll(field.c_str(), nullptr, 10);
    }
  }
  return ticks;
}

// Whether the process's command line names `needle` (the mount directory).
bool CommandLineHas(const std::string &pid, const std::string &needle) {
  return ReadProcFile("/proc/" + pid + "/cmdline").find(needle) != std::string::npos;
}

}  // namespace

RegistrySetup PrinterPorts(const Rig &rig) {
  RegistrySetup setup;
  for (int i = 0; i < 3; ++i) {
    setup.ports[static_cast<std::size_t>(i)] = rig.printer.DevicePath(i);
  }
  return setup;
}

bool WriteRegistry(const Rig &rig, const RegistrySetup &setup) {
  return WriteTextFile(rig.env.registryPath(), RegistryText(setup));
}

bool SetMode(const Rig &rig, int index, std::string_view mode) {
  if (!rig.printer.SetWriteMode(index, mode)) {
    return false;
  }
  // Success means the device reports the mode back, not just that the write went through; trailing
  // newlines and spaces are dropped first, so "all\n" matches "all".
  std::string now = rig.printer.ReadCtl(index, vprinter::CtlFile::kWriteMode);
  while (!now.empty() && (now.back() == '\n' || now.back() == ' ')) {
    now.pop_back();
  }
  return now == mode;
}

bool SetUpRig(Rig &rig, std::string &error) {
  if (!rig.printer.ok()) {
    error = "virtual printer: " + rig.printer.error();
    return false;
  }
  if (!WriteRegistry(rig, PrinterPorts(rig))) {
    error = "cannot write " + rig.env.registryPath();
    return false;
  }
  host::Result<host::Module> load = host::LoadModule(testsupport::ModulePath());
  if (!load) {
    error = load.error().message;
    return false;
  }
  rig.module = std::move(*load);
  rig.plainOnLpt1 = DBAddEntry(0, kPlainModel, "LPT1", "Tandril");
  rig.listedOnLpt2 = DBAddEntry(0, kListedModel, "LPT2", "Tandril");
  rig.zeroOnLpt3 = DBAddEntry(0, kZeroModel, "LPT3", "Tandril");
  // An id of 0 means the entry was not registered.
  if (rig.plainOnLpt1 == 0 || rig.listedOnLpt2 == 0 || rig.zeroOnLpt3 == 0) {
    error = "the database registered nothing (" + rig.env.dbPath() + ")";
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!SetMode(rig, i, "all")) {
      error = "cannot set write_mode on lp" + std::to_string(i);
      return false;
    }
  }
  return true;
}

// Sums the ticks of the processes whose command line contains the mount directory, leaving out
// this one so that the benchmark's own time is not charged to the printer.
std::int64_t PrinterCpuNs(const Rig &rig) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) {
    return -1;
  }
  std::int64_t ticks = 0;
  bool found = false;
  const std::string self = std::to_string(getpid());
  while (dirent *entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
      continue;
    }
    if (CommandLineHas(pid, rig.printer.dir())) {
      ticks += ProcessTicks(pid);
      found = true;
    }
  }
  closedir(proc);
  // Tells "no such process" apart from a printer that has used zero ticks.
  if (!found) {
    return -1;
  }
  // At 100 ticks per second one tick is 10,000,000 ns, so 250 ticks give 2.5 s.
  return ticks * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

}  // namespace tandril::bench
