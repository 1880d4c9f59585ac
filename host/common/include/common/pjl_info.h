// Reading a printer's answers to "@PJL INFO PAGECOUNT", "@PJL INFO ID" and "@PJL INFO CONFIG"
// out of back-channel bytes.
//
// Each answer is a block of lines closed by a form feed, its first line the query:
//   @PJL INFO PAGECOUNT        @PJL INFO ID          @PJL INFO CONFIG
//   PAGECOUNT=1234             "ZQ Marlin"           IN TRAYS [1 ENUMERATED]
//   <FF>                       <FF>                  \tINTRAY1
//                                                    DUPLEX
//                                                    <FF>
// Some models give the count as a bare number. Lines end in CR LF or LF. The bytes come
// from a device and may be anything: nothing here trusts a length or reads outside its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::host {

// The INFO queries a counter read may ask, as bits (the database's DB_QUERY_* values).
inline constexpr std::uint32_t kAskPageCount = 0x1;
inline constexpr std::uint32_t kAskId = 0x2;
inline constexpr std::uint32_t kAskConfig = 0x4;
inline constexpr std::uint32_t kAskAll = kAskPageCount | kAskId | kAskConfig;

// A count longer than this many digits is not a page counter (and would not fit the store).
inline constexpr std::size_t kMaxPageCountDigits = 18;
// The inventory texts are cut to these sizes (the store's fields, less the terminator).
inline constexpr std::size_t kMaxModelBytes = 127;
inline constexpr std::size_t kMaxConfigBytes = 1023;

struct PjlInfo {
  std::uint32_t answered = 0;          // kAsk* bits of the answers found whole
  std::optional<std::uint64_t> pages;  // from the PAGECOUNT answer, when it held a count
  std::string model;                   // from the ID answer, without its quotes
  std::string config;                  // the CONFIG answer's lines, trimmed, each LF ended
};

// Every complete answer in `bytes`; the first of each kind counts. Other blocks (status
// answers, unsolicited reports) are passed over, and so are bytes after the last form feed.
[[nodiscard]] PjlInfo FindPjlInfo(std::string_view bytes);

// Answers gathered as the back channel gives them, in pieces of any size: what was found is
// what FindPjlInfo finds in all the bytes fed, wherever the pieces ended. It keeps at most
// kMaxCollectedBytes; bytes past that are not looked at.
class PjlInfoCollector {
 public:
  static constexpr std::size_t kMaxCollectedBytes = 16 * 1024;

  void Feed(std::string_view piece);
  [[nodiscard]] const PjlInfo &info() const { return info_; }
  // Every query in `asked` has its answer.
  [[nodiscard]] bool Complete(std::uint32_t asked) const {
    return (info_.answered & asked) == asked;
  }
  [[nodiscard]] bool Full() const { return bytes_.size() >= kMaxCollectedBytes; }
  [[nodiscard]] std::string &bytes() { return bytes_; }
  // After bytes() was appended to directly: looks for answers in what came.
  void Scan();
  // The fewest bytes that could complete an answer still missing from `asked`, at least 1: a
  // read of that many cannot wait for bytes that a complete answer would not have sent.
  [[nodiscard]] std::size_t Fewest(std::uint32_t asked) const;

 private:
  std::string bytes_;
  std::size_t scanned_ = 0;  // answers are looked for again only when a form feed came
  PjlInfo info_;
};

// The query bytes for the kAsk* bits in `ask`: the universal exit first, so a printer left
// inside a job or a language hears PJL, then one INFO line each. Empty for no bits.
[[nodiscard]] std::string PjlInfoQuery(std::uint32_t ask);

}  // namespace tandril::host
