/*
 * Gives each test its own directory, registry file, database location and shared memory name, and
 * passes them on through environment variables. These belong to the whole process, so a second
 * environment replaces the first one's settings, and destroying either unsets them for both. The
 * constructor only chooses the registry's path; the file appears with the first WriteRegistry.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/vprinter_mount.h"

namespace tandril::testsupport {
namespace {

// Tells apart the environments of one process, while the pid tells apart processes running at
// once: process 4711 makes "4711-0", then "4711-1".
std::atomic<int> nextShm{0};

// A registry string: backslashes and quotes escaped as the export format wants.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

TestEnvironment::TestEnvironment() {
  char pattern[] = "/tmp/tandril-env-XXXXXX";
  if (mkdtemp(pattern) != nullptr) {
    dir_ = pattern;
  }
  registryPath_ = dir_ + "/registry.reg";
  dbPath_ = dir_ + "/peripherals.db";
  const std::string unique = std::to_string(getpid()) + "-" + std::to_string(nextShm++);
  shmName_ = "/tandril-test-" + unique;
  // A variable that is set but empty counts as unset, and the database stays a file in the
  // directory.
  if (const char *server = std::getenv("TANDRIL_TEST_PG"); server != nullptr && *server != '\0') {
    // The same tests on a shared server (tests/pg/with-server): each environment is a host of
    // its own there, so it starts with no peripherals, as a fresh file does.
    dbPath_ = server;
    setenv("TANDRIL_HOST_ID", ("test-host-" + unique).c_str(), 1);
  }
  setenv("TANDRIL_REGISTRY", registryPath_.c_str(), 1);
  setenv("TANDRIL_DB", dbPath_.c_str(), 1);
  setenv("TANDRIL_SHM_NAME", shmName_.c_str(), 1);
}

// The shared memory lies outside the directory, so it needs its own unlink; when no object of that
// name was created, the call just fails and the result is ignored.
TestEnvironment::~TestEnvironment() {
  shm_unlink(shmName_.c_str());
  unsetenv("TANDRIL_REGISTRY");
  unsetenv("TANDRIL_DB");
  unsetenv("TANDRIL_SHM_NAME");
  unsetenv("TANDRIL_HOST_ID");
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Without a printer all three paths stay empty, and the overload below then writes no Ports
// section.
void TestEnvironment::WriteRegistry(bool pjl, bool tzn, const VPrinterMount *printer) const {
  std::array<std::string, 3> ports;
  if (printer != nullptr) {
    for (int i = 0; i < 3; ++i) {
      ports[static_cast<std::size_t>(i)] = printer->DevicePath(i);
    }
  }
  WriteRegistry(pjl, tzn, ports);
}

// Each call replaces the whole file. `extra` is appended as it stands after the last section, so
// values in it belong to that section unless it opens one with its own header.
void TestEnvironment::WriteRegistry(bool pjl, bool tzn, const std::array<std::string, 3> &ports,
                                    std::string_view extra) const {
  constexpr std::string_view kApplets =
      "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\";
  std::ofstream out(registryPath_, std::ios::trunc);
  out << "REGEDIT4\n\n";
  out << "[" << kApplets << "Tandril]\n";
  // Off is expressed by leaving the value out, not by writing 0; the key itself is written either
  // way.
  if (pjl) {
    out << "\"Enumerate\"=dword:00000001\n";
  }
  out << "\n[" << kApplets << "TZN]\n";
  if (tzn) {
    out << "\"Enumerate\"=dword:00000001\n";
  }
  const bool any = std::any_of(ports.begin(), ports.end(), [](auto &p) { return !p.empty(); });
  if (any) {
    out << "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n";
    // Ports count from 0 here and from 1 in the registry: ports[0] becomes "LPT1". An empty path
    // gets no line.
    for (int i = 0; i < 3; ++i) {
      if (!ports[static_cast<std::size_t>(i)].empty()) {
        out << "\"LPT" << (i + 1) << "\"=" << Quoted(ports[static_cast<std::size_t>(i)]) << "\n";
      }
    }
  }
  out << extra;
}

}  // namespace tandril::testsupport
