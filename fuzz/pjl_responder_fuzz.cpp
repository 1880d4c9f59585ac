// The virtual printer's PJL responder on arbitrary host output: it never crashes, never
// holds more than its answer limit, and reads the stream the same however the writes
// split it. The first two bytes choose the split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "vprinter/pjl_responder.cpp"  // the tool's source: this target links only the module

namespace {

constexpr std::size_t kAnswerLimit = 4096;

struct Result {
  std::string answers;
  bool deviceReports;
  std::uint32_t timed;
};

Result Feed(std::span<const std::byte> bytes, std::size_t piece, std::size_t step) {
  tandril::vprinter::PjlResponder pjl;
  const tandril::vprinter::PrinterStatus status;
  Result result{};
  const tandril::vprinter::AnswerSink sink{result.answers, kAnswerLimit};
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    pjl.Feed(bytes.subspan(at, n), status, sink);
    at += n;
    piece = piece % 61 + step;  // uneven pieces
  }
  result.deviceReports = pjl.deviceReports();
  result.timed = pjl.timedSeconds();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t piece = data[0] % 64 + 1;
  const std::size_t step = data[1] % 7 + 1;
  const auto bytes = std::as_bytes(std::span(data + 2, size - 2));
  const Result whole = Feed(bytes, bytes.size() + 1, 1);
  const Result split = Feed(bytes, piece, step);
  if (whole.answers.size() > kAnswerLimit || whole.answers != split.answers ||
      whole.deviceReports != split.deviceReports || whole.timed != split.timed ||
      whole.timed > tandril::vprinter::kPjlTimedMaxSeconds) {
    std::abort();
  }
  return 0;
}
