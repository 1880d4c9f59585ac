// ParseDeviceId on device IDs shaped like real printers' replies, against one plain pass
// over the same bytes (the least any parser must do: look at each byte once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/device_id.h"

namespace {

// A short reply of exactly `size` bytes in the abbreviated keys, or a long one in the full
// keys with the description padded out, as printers send them.
std::string DeviceIdOfSize(std::size_t size) {
  std::string id;
  if (size <= 64) {
    id = "MFG:ZQ;CMD:PCL,PJL,PCLXL;MDL:ZQ Brevant 7R;CLS:PRINTER;DES:";
  } else {
    id = "MANUFACTURER:ZQ;COMMAND SET:PCL,PJL,PCLXL,POSTSCRIPT,PDF,URF,PWGRASTER;"
         "MODEL:ZQ Brevant 7R;CLASS:PRINTER;SERN:CNB8K12345;"
         "DESCRIPTION:ZQ Brevant 7R Network Printer, duplex, 600 dpi;";
  }
  while (id.size() < size - 1) {
    id += 'x';
  }
  id.resize(size - 1);
  id += ';';
  return id;
}

void BM_ParseDeviceId(benchmark::State &state) {
  const std::string id = DeviceIdOfSize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(id.data());
    tandril::DeviceIdFields fields = tandril::ParseDeviceId(id);
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseDeviceId)->Arg(64)->Arg(255);

void BM_ScanDeviceIdOnce(benchmark::State &state) {
  const std::string id = DeviceIdOfSize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(id.data());
    auto separators = std::count(id.begin(), id.end(), ';');
    benchmark::DoNotOptimize(separators);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScanDeviceIdOnce)->Arg(64)->Arg(255);

}  // namespace
