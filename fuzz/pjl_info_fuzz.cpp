// The hosts' reader of a printer's INFO PAGECOUNT, ID and CONFIG answers, fed as the back
// channel hands the bytes over. The first two input bytes say where the reads end (a piece
// every n-th byte, n from the first, the pieces' sizes shifted by the second); the rest is
// what the printer sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/pjl_info.h"

namespace {

using tandril::host::FindPjlInfo;
using tandril::host::kAskAll;
using tandril::host::kAskPageCount;
using tandril::host::kMaxConfigBytes;
using tandril::host::kMaxModelBytes;
using tandril::host::kMaxPageCountDigits;
using tandril::host::PjlInfo;
using tandril::host::PjlInfoCollector;

bool Same(const PjlInfo &a, const PjlInfo &b) {
  return a.answered == b.answered && a.pages == b.pages && a.model == b.model &&
         a.config == b.config;
}

bool HasIgnoringCase(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && (text[at + i] | 0x20) == (word[i] | 0x20)) {
      ++i;
    }
    if (i == word.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t step = data[0] % 64 + 1;
  const std::size_t shift = data[1];
  const std::string_view bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
  const std::string_view kept = bytes.substr(0, PjlInfoCollector::kMaxCollectedBytes);
  const PjlInfo whole = FindPjlInfo(kept);

  // A page count is a whole number of at most the digits a counter has, and only from a
  // PAGECOUNT answer: its digits are in the input, after the query's name.
  if (whole.pages) {
    if ((whole.answered & kAskPageCount) == 0 || *whole.pages >= 1000000000000000000ull) {
      __builtin_trap();
    }
    const std::size_t named =
        kept.find("PAGECOUNT") != std::string_view::npos
            ? 0
            : (HasIgnoringCase(kept, "pagecount") ? 0 : std::string_view::npos);
    const std::string digits = std::to_string(*whole.pages);
    if (named == std::string_view::npos || kept.find(digits) == std::string_view::npos ||
        digits.size() > kMaxPageCountDigits) {
      __builtin_trap();
    }
  }
  if (whole.model.size() > kMaxModelBytes || whole.config.size() > kMaxConfigBytes ||
      (whole.answered & ~kAskAll) != 0) {
    __builtin_trap();
  }

  // Fed in pieces, stopping once every answer is in as a read loop does: the same result.
  PjlInfoCollector collector;
  std::size_t at = 0;
  std::size_t piece = (shift % step) + 1;
  while (at < bytes.size() && !collector.Complete(kAskAll) && !collector.Full()) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    collector.Feed(bytes.substr(at, n));
    at += n;
    piece = step;
  }
  if (collector.Complete(kAskAll)) {
    // Later bytes cannot change a first answer: what was found is what the whole input holds.
    if (!Same(collector.info(), whole)) {
      __builtin_trap();
    }
  } else if (!Same(collector.info(), FindPjlInfo(kept.substr(0, std::min(at, kept.size()))))) {
    __builtin_trap();
  }
  if (collector.bytes().size() > PjlInfoCollector::kMaxCollectedBytes) {
    __builtin_trap();
  }

  // Read as the host's loop reads, never more than could complete a missing answer: a piece
  // never runs past the end of the first whole answer of each kind it still waits for.
  const std::uint32_t asked = (data[1] >> 4) & kAskAll;
  if (asked != 0) {
    PjlInfoCollector reader;
    std::size_t read = 0;
    while (read < bytes.size() && !reader.Complete(asked) && !reader.Full()) {
      const std::size_t most = reader.Fewest(asked);
      if (most == 0) {
        __builtin_trap();
      }
      const std::size_t n = std::min(most, bytes.size() - read);
      reader.Feed(bytes.substr(read, n));
      read += n;
      // A complete answer of an asked kind ends at the byte just read, or not before it.
      if (reader.Complete(asked) && read > 0 && bytes[read - 1] != '\f') {
        __builtin_trap();
      }
    }
    // What was asked is what the whole reply says.
    if (reader.Complete(asked) &&
        (((asked & kAskPageCount) != 0 && reader.info().pages != whole.pages) ||
         ((asked & tandril::host::kAskId) != 0 && reader.info().model != whole.model))) {
      __builtin_trap();
    }
  }
  return 0;
}
