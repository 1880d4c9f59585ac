// SendStatusRequest on a port that takes every byte at once, against one write(2) of the
// same 92 bytes to the same device.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "base/unique_fd.h"
#include "micro/micro_env.h"
#include "port/port_access.h"
#include "port/status_request.h"

namespace {

using tandril::bench::Env;

// Port names as the registry maps them (micro_env.cpp).
constexpr const char *kDevNullPort = "LPT1";
constexpr const char *kPrinterPort = "LPT2";

// Shared body of the two benchmarks that send through the port layer. SkipWithError only marks the
// run as failed, so each early exit also has to return before the timed loop.
void SendStatusRequestOn(benchmark::State &state, const char *port, bool needsPrinter) {
  if (needsPrinter && Env().printerPort.empty()) {
    state.SkipWithError("no virtual printer");
    return;
  }
  // Drops what earlier runs left in the printer, outside the timed loop; without a mounted printer
  // it does nothing.
  tandril::bench::ClearPrinterReceived();
  const tandril::PortHandle handle = tandril::OpenPort(port);
  if (handle == tandril::PortHandle::kNone) {
    state.SkipWithError("OpenPort failed");
    return;
  }
  for (auto _ : state) {
    const std::uint32_t done = tandril::SendStatusRequest(handle, "ZQ Marlin");
    if (done != 1) {
      state.SkipWithError("the request did not go out whole");
      // SkipWithError does not leave the loop by itself. A break rather than a return lets the
      // handle still be released below.
      break;
    }
  }
  tandril::ReleasePort(handle);
  // Bytes for the throughput column: 1000 iterations of the 92-byte request count as 92,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(tandril::kStatusRequest.size()));
}

// The reference for SendStatusRequestOn: the same bytes to the same device, without the port
// layer. The empty path stands for a printer that was not mounted.
void RawWriteOn(benchmark::State &state, const std::string &path) {
  if (path.empty()) {
    state.SkipWithError("no virtual printer");
    return;
  }
  tandril::bench::ClearPrinterReceived();
  const tandril::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    const ssize_t n =
        write(fd.get(), tandril::kStatusRequest.data(), tandril::kStatusRequest.size());
    // Catches a failed write as well, since -1 never equals the size.
    if (n != static_cast<ssize_t>(tandril::kStatusRequest.size())) {
      state.SkipWithError("short write");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(tandril::kStatusRequest.size()));
}

void BM_SendStatusRequest_DevNull(benchmark::State &state) {
  SendStatusRequestOn(state, kDevNullPort, false);
}
void BM_RawWrite92_DevNull(benchmark::State &state) {
  RawWriteOn(state, Env().devNull);
}
void BM_SendStatusRequest_VPrinter(benchmark::State &state) {
  SendStatusRequestOn(state, kPrinterPort, true);
}
void BM_RawWrite92_VPrinter(benchmark::State &state) {
  RawWriteOn(state, Env().printerPort);
}

// The common case on a port owing nothing: a name that is not listed writes nothing.
void BM_SendStatusRequest_Unlisted(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        tandril::SendStatusRequest(tandril::PortHandle::kNone, "Bench Laser 1"));
  }
}

BENCHMARK(BM_SendStatusRequest_DevNull);
BENCHMARK(BM_RawWrite92_DevNull);
// The library would otherwise choose the iteration count by this thread's CPU time, which leaves
// out the time a write spends waiting on the printer. Both sides of the pair use real time, so
// they compare alike.
BENCHMARK(BM_SendStatusRequest_VPrinter)->UseRealTime();
BENCHMARK(BM_RawWrite92_VPrinter)->UseRealTime();
BENCHMARK(BM_SendStatusRequest_Unlisted);

}  // namespace
