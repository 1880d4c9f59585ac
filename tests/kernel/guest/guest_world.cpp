/*
 * Locates the module and command-line program under test and builds the one world the guest tests
 * share. SetUpWorld writes a registry file into a fresh temporary directory, points the module at
 * it through environment variables, loads the module and publishes it in World(). Enumerate and
 * ExpectEmptyReads call through that pointer without checking it, so they need a successful
 * SetUpWorld first. Identifiers come back through one static vector, so enumerations must not
 * overlap.
 */
#include "guest_world.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "support/vprinter_mount.h"

namespace tandril::testsupport {

namespace {

// The folder the test program lies in: bin/ beside lib/, as in the build tree.
std::string BinDir() {
  char self[PATH_MAX];
  // readlink adds no terminator, so the length it returns is what bounds the string built below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    return ".";
  }
  std::string path(self, static_cast<std::size_t>(n));
  // Cuts at the last slash: "/t/bin/tests" becomes "/t/bin".
  return path.substr(0, path.rfind('/'));
}

}  // namespace

std::string ModulePath() {
  return BinDir() + "/../lib/libtandril.so.0";
}
std::string CliPath() {
  return BinDir() + "/tandril";
}
std::string VPrinterPath() {
  return {};  // no virtual printer in the guest: the printers are the kernel's
}

}  // namespace tandril::testsupport

namespace tandril::kerneltest {

GuestWorld &World() {
  static GuestWorld world;
  return world;
}

bool SetUpWorld(std::string &error) {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/tandril-guest-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error = "cannot make a temporary directory";
    return false;
  }
  GuestWorld &world = World();
  world.dir = pattern;
  const std::string registry = world.dir + "/registry.reg";
  std::ofstream out(registry);
  constexpr const char *kApplets =
      "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\";
  out << "REGEDIT4\n\n"
      << "[" << kApplets << "Tandril]\n\"Enumerate\"=dword:00000001\n\n"
      << "[" << kApplets << "TZN]\n\"Enumerate\"=dword:00000001\n\n"
      << "[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n"
      << "\"LPT1\"=\"/dev/usb/lp0\"\n\"LPT2\"=\"/dev/lp0\"\n\"LPT3\"=\"/dev/lp1\"\n";
  // Closed before the check, so a failed final flush also shows in the stream's state and the
  // module finds a complete file.
  out.close();
  if (!out) {
    error = "cannot write " + registry;
    return false;
  }
  setenv("TANDRIL_REGISTRY", registry.c_str(), 1);
  setenv("TANDRIL_DB", (world.dir + "/peripherals.db").c_str(), 1);
  setenv("TANDRIL_SHM_NAME", "/tandril-guest", 1);
  // Loaded after the settings are in place: it reads them at its first call.
  static testsupport::ModuleUnderTest module;
  if (!module.ok()) {
    error = module.error();
    return false;
  }
  // Set only on success: a null module means the setup did not finish. The static object keeps the
  // pointer valid while tests run.
  world.module = &module;
  return true;
}

namespace {

// Static because the callback receives only an identifier, with no context argument to carry a
// destination.
std::vector<PeripheralId> &Reported() {
  static std::vector<PeripheralId> reported;
  return reported;
}

int32_t Collect(PeripheralId id) {
  Reported().push_back(id);
  return 1;
}

}  // namespace

std::vector<PeripheralId> Enumerate(const char *filter, uint32_t rescan) {
  Reported().clear();
  const uint32_t result = World().module->enumPeripherals(Collect, "Tandril", filter, rescan);
  if (result != TRX_OK) {
    return {0};  // never an identifier: makes every comparison fail visibly
  }
  return Reported();
}

Lateness ExpectEmptyReads(Channel *channel, int reads) {
  constexpr double kReadTimeoutMs = 100;
  // Starting values that the first read replaces: reads of 103 and 112 ms give 3 and 12. With zero
  // reads they are returned as they stand.
  Lateness late{1e9, 0};
  for (int i = 0; i < reads; ++i) {
    char buffer[64];
    // Reset on each pass, since the call overwrites the capacity with the number of bytes read.
    uint32_t count = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(World().module->readChannel(channel, buffer, &count), TRX_OK);
    const double took = MsSince(start);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(took, kReadTimeoutMs);
    EXPECT_LT(took, kReadTimeoutMs + kSlackMs);
    late.minMs = std::min(late.minMs, took - kReadTimeoutMs);
    late.maxMs = std::max(late.maxMs, took - kReadTimeoutMs);
  }
  return late;
}

void Figure(std::string_view name, double value, std::string_view unit) {
  // A string_view need not be null-terminated, so each length is passed as the precision.
  std::printf("KFIG %.*s %.1f %.*s\n", static_cast<int>(name.size()), name.data(), value,
              static_cast<int>(unit.size()), unit.data());
  std::fflush(stdout);
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string BytePattern(std::size_t count, unsigned first) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    // The mask wraps after 255: from 254, four bytes are 254, 255, 0, 1.
    bytes[i] = static_cast<char>((first + i) & 0xff);
  }
  return bytes;
}

}  // namespace tandril::kerneltest
