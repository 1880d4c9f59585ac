// tandril-bench-guest: in the QEMU guest (bench/kernel/run-bench), one 1 MiB job to the USB
// printer: first through the kernel's usblp, the CUPS backend against cat to /dev/usb/lp0
// and, when it is there, the stock usb backend; then with usblp unloaded, the backend
// through the module's libusb driver against the stock usb backend, alternating. Whole
// processes, medians. The guest runs under software emulation: only the ratios mean
// something.
// Usage: tandril-bench-guest BACKEND [STOCK_USB_BACKEND]
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/registry_text.h"
#include "usb_gadget.h"

namespace {

using Clock = std::chrono::steady_clock;
using tandril::kerneltest::UsbPrinterGadget;

constexpr std::size_t kJobSize = 1 << 20;
constexpr int kRounds = 5;
constexpr const char *kDeviceId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";

// A run that takes longer failed (the stock backend waits for ever for a printer it cannot
// find).
constexpr unsigned kRunLimitSeconds = 120;

// Runs argv with stdout going to `out`; the wall time, or -1 when it failed.
double Run(const std::vector<std::string> &argv, const char *out = "/dev/null",
           bool showErrors = false) {
  std::vector<char *> args;
  for (const std::string &a : argv) {
    args.push_back(const_cast<char *>(a.c_str()));
  }
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(out, "w", stdout) == nullptr ||
        (!showErrors && freopen("/dev/null", "w", stderr) == nullptr)) {
      _exit(125);
    }
    alarm(kRunLimitSeconds);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Figure(const char *name, double value, const char *unit, int decimals = 1) {
  std::printf("KFIG %s %.*f %s\n", name, decimals, value, unit);
  std::fflush(stdout);
}

// The gadget's USB serial string (its slot's default).
constexpr const char *kUsbSerial = "0001";

bool WriteSettings(const std::string &dir, const std::string &node) {
  tandril::bench::RegistrySetup setup;
  setup.ports[0] = node;
  if (!tandril::bench::WriteTextFile(dir + "/registry.reg", tandril::bench::RegistryText(setup))) {
    return false;
  }
  setenv("TANDRIL_REGISTRY", (dir + "/registry.reg").c_str(), 1);
  setenv("TANDRIL_DB", (dir + "/peripherals.db").c_str(), 1);
  setenv("TANDRIL_SHM_NAME", "/tandril-guest-bench", 1);
  setenv("DEVICE_URI", "tandril://LPT1", 1);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BACKEND [STOCK_USB_BACKEND]\n", argv[0]);
    return 2;
  }
  const std::string backend = argv[1];
  const std::string stockUsb = argc > 2 ? argv[2] : "";
  char pattern[] = "/tmp/tandril-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "tandril-bench-guest: cannot make a temporary directory\n");
    return 1;
  }
  const std::string file = std::string(pattern) + "/job.bin";
  {
    std::string job(kJobSize, '\0');
    for (std::size_t i = 0; i < job.size(); ++i) {
      job[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    std::ofstream(file, std::ios::binary) << job;
  }
  UsbPrinterGadget printer(kDeviceId);
  if (!printer.ok()) {
    std::fprintf(stderr, "tandril-bench-guest: %s\n", printer.error().c_str());
    return 1;
  }
  const std::string node = printer.HostNode();
  if (node.empty() || !WriteSettings(pattern, node)) {
    std::fprintf(stderr, "tandril-bench-guest: cannot set up %s for %s\n", pattern, node.c_str());
    return 1;
  }
  // The printer's side takes whatever comes, as fast as it comes.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> received{0};
  std::thread sink([&] {
    while (!stop) {
      received += printer.Receive(SIZE_MAX, std::chrono::milliseconds(50)).size();
    }
  });
  // Waits until a whole job (and at most the status request) arrived, then clears the count.
  auto arrived = [&] {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (received < kJobSize && Clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool whole = received >= kJobSize;
    received = 0;
    return whole;
  };
  const std::vector<std::string> ours = {backend, "1", "root", "bench", "1", "", file};
  const std::vector<std::string> cat = {"/bin/cat", file};
  std::printf("TANDRIL-GUEST bench ready\n");
  std::fflush(stdout);
  // The first job registers the printer and settles its status request.
  if (Run(ours, "/dev/null", true) < 0 || !arrived()) {
    std::fprintf(stderr, "tandril-bench-guest: the backend's first job failed\n");
    stop = true;
    sink.join();
    return 1;
  }
  std::vector<double> oursMs, catMs, stockMs;
  for (int round = 0; round < kRounds; ++round) {
    std::printf("TANDRIL-GUEST bench round %d\n", round + 1);
    std::fflush(stdout);
    const bool oursFirst = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == oursFirst) {
        oursMs.push_back(Run(ours));
        if (!arrived()) {
          oursMs.back() = -1;
        }
      } else {
        catMs.push_back(Run(cat, node.c_str()));
        if (!arrived()) {
          catMs.back() = -1;
        }
      }
    }
  }
  // The stock backend last: it talks to the printer through the USB device itself (taking
  // the interface from usblp for the while), so its rounds cannot interleave with ours. It
  // names the printer by a URI of its own, which it lists when run without arguments.
  bool stockRuns = false;
  if (!stockUsb.empty()) {
    const std::string listing = std::string(pattern) + "/usb-devices";
    unsetenv("DEVICE_URI");
    Run({stockUsb}, listing.c_str());
    std::ifstream in(listing);
    std::string word;
    std::string uri;
    while (in >> word) {
      if (word.rfind("usb://", 0) == 0) {
        uri = word;
        break;
      }
    }
    if (!uri.empty()) {
      setenv("DEVICE_URI", uri.c_str(), 1);
      std::printf("TANDRIL-GUEST bench stock usb backend on %s\n", uri.c_str());
      std::fflush(stdout);
      for (int round = 0; round < kRounds; ++round) {
        stockMs.push_back(Run({stockUsb, "1", "root", "bench", "1", "", file}));
        if (!arrived()) {
          stockMs.back() = -1;
        }
        if (stockMs.back() < 0) {
          break;  // each failing run waits out the limit
        }
      }
      stockRuns = std::none_of(stockMs.begin(), stockMs.end(), [](double ms) { return ms < 0; });
    }
    if (!stockRuns) {
      std::printf("KFIG stock_usb_backend_unusable 1 (it found no printer or did not print)\n");
      stockMs.clear();
    }
  }
  const auto failed = [](const std::vector<double> &v) {
    return std::any_of(v.begin(), v.end(), [](double ms) { return ms < 0; });
  };
  if (failed(oursMs) || failed(catMs) || failed(stockMs)) {
    stop = true;
    sink.join();
    std::fprintf(stderr, "tandril-bench-guest: a job did not arrive whole\n");
    return 1;
  }
  // With usblp unloaded, the module reaches the printer through libusb (LPT1 named by the
  // USB serial string), and the stock backend needs to detach nothing: side by side.
  std::vector<double> libusbMs, stockBareMs;
  const bool unloaded = syscall(SYS_delete_module, "usblp", O_NONBLOCK) == 0;
  tandril::bench::RegistrySetup bare;
  bare.ports[0] = std::string("printer:USBSN:") + kUsbSerial;
  if (unloaded && tandril::bench::WriteTextFile(std::string(pattern) + "/registry.reg",
                                                tandril::bench::RegistryText(bare))) {
    std::printf("TANDRIL-GUEST bench usblp unloaded: libusb against the stock usb backend\n");
    std::fflush(stdout);
    const std::string stockUri = stockRuns ? getenv("DEVICE_URI") : "";
    for (int round = 0; round < kRounds; ++round) {
      const bool oursFirst = round % 2 == 0;
      for (int side = 0; side < (stockRuns ? 2 : 1); ++side) {
        if ((side == 0) == oursFirst || !stockRuns) {
          setenv("DEVICE_URI", "tandril://LPT1", 1);
          libusbMs.push_back(Run(ours, "/dev/null", libusbMs.empty()));
          if (!arrived()) {
            libusbMs.back() = -1;
          }
        } else {
          setenv("DEVICE_URI", stockUri.c_str(), 1);
          stockBareMs.push_back(Run({stockUsb, "1", "root", "bench", "1", "", file}));
          if (!arrived()) {
            stockBareMs.back() = -1;
          }
        }
      }
    }
  } else {
    std::printf("KFIG libusb_rows_unusable 1 (usblp could not be unloaded)\n");
  }
  stop = true;
  sink.join();
  if (failed(libusbMs) || failed(stockBareMs)) {
    std::fprintf(stderr, "tandril-bench-guest: a job through libusb did not arrive whole\n");
    return 1;
  }
  Figure("backend_1MiB_median", Median(oursMs), "ms");
  Figure("cat_1MiB_median", Median(catMs), "ms");
  Figure("backend_vs_cat", Median(oursMs) / Median(catMs), "x", 3);
  if (stockRuns) {
    Figure("stock_usb_1MiB_median", Median(stockMs), "ms");
    Figure("backend_vs_stock_usb", Median(oursMs) / Median(stockMs), "x", 3);
  }
  if (!libusbMs.empty()) {
    Figure("backend_libusb_1MiB_median", Median(libusbMs), "ms");
    Figure("backend_libusb_vs_cat_usblp", Median(libusbMs) / Median(catMs), "x", 3);
    Figure("backend_libusb_vs_backend_usblp", Median(libusbMs) / Median(oursMs), "x", 3);
  }
  if (!stockBareMs.empty()) {
    Figure("stock_usb_without_usblp_1MiB_median", Median(stockBareMs), "ms");
    Figure("backend_libusb_vs_stock_usb", Median(libusbMs) / Median(stockBareMs), "x", 3);
  }
  return 0;
}
