#include "common/pjl_info.h"

#include <algorithm>

#include "base/ascii_text.h"

namespace tandril::host {
namespace {

constexpr char kFormFeed = '\f';

struct Kind {
  std::uint32_t bit;
  std::string_view header;
  std::string_view line;
};
constexpr Kind kKinds[] = {
    {kAskId, "@PJL INFO ID", "@PJL INFO ID\r\n"},
    {kAskConfig, "@PJL INFO CONFIG", "@PJL INFO CONFIG\r\n"},
    {kAskPageCount, "@PJL INFO PAGECOUNT", "@PJL INFO PAGECOUNT\r\n"},
};

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// Takes the next line off `block`.
std::string_view NextLine(std::string_view &block) {
  const std::size_t end = block.find('\n');
  const std::string_view line = block.substr(0, end);
  block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
  return line;
}

// Decimal digits only, at most kMaxPageCountDigits of them.
std::optional<std::uint64_t> ParseCount(std::string_view value) {
  if (value.empty() || value.size() > kMaxPageCountDigits) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return count;
}

// The count is the first line with anything on it: "PAGECOUNT=n" or a bare n. Any other
// first line (another field, a quoted "?", a sign) says no count, never a number read out of
// something else.
std::optional<std::uint64_t> ParsePageCount(std::string_view body) {
  while (!body.empty()) {
    std::string_view line = Trim(NextLine(body));
    if (line.empty()) {
      continue;
    }
    if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      if (!EqualsIgnoringCase(Trim(line.substr(0, equals)), "PAGECOUNT")) {
        return std::nullopt;
      }
      line = Trim(line.substr(equals + 1));
    }
    return ParseCount(line);
  }
  return std::nullopt;
}

// The first line with anything on it, its quotes taken off; cut to kMaxModelBytes.
std::string ParseModel(std::string_view body) {
  while (!body.empty()) {
    std::string_view line = Trim(NextLine(body));
    if (line.empty()) {
      continue;
    }
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
      line = line.substr(1, line.size() - 2);
    }
    return std::string(line.substr(0, kMaxModelBytes));
  }
  return {};
}

// Every line with anything on it, trimmed and LF ended; whole lines up to kMaxConfigBytes.
std::string ParseConfig(std::string_view body) {
  std::string config;
  while (!body.empty()) {
    const std::string_view line = Trim(NextLine(body));
    if (line.empty()) {
      continue;
    }
    if (config.size() + line.size() + 1 > kMaxConfigBytes) {
      break;
    }
    config.append(line);
    config.push_back('\n');
  }
  return config;
}

// Parses one block (the bytes before a form feed) into `info` when it is an answer of a kind
// not yet found. Stray bytes before the header line (a half-read earlier message) are passed
// over.
void ParseBlock(std::string_view block, PjlInfo &info) {
  while (!block.empty()) {
    const std::string_view line = Trim(NextLine(block));
    for (const Kind &kind : kKinds) {
      if (!EqualsIgnoringCase(line, kind.header)) {
        continue;
      }
      if ((info.answered & kind.bit) != 0) {
        return;
      }
      info.answered |= kind.bit;
      if (kind.bit == kAskPageCount) {
        info.pages = ParsePageCount(block);
      } else if (kind.bit == kAskId) {
        info.model = ParseModel(block);
      } else {
        info.config = ParseConfig(block);
      }
      return;
    }
  }
}

}  // namespace

PjlInfo FindPjlInfo(std::string_view bytes) {
  PjlInfo info;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find(kFormFeed, start);
    if (feed == std::string_view::npos) {
      break;
    }
    ParseBlock(bytes.substr(start, feed - start), info);
    start = feed + 1;
  }
  return info;
}

void PjlInfoCollector::Feed(std::string_view piece) {
  bytes_.append(piece.substr(0, kMaxCollectedBytes - std::min(bytes_.size(), kMaxCollectedBytes)));
  Scan();
}

void PjlInfoCollector::Scan() {
  if (bytes_.size() > kMaxCollectedBytes) {
    bytes_.resize(kMaxCollectedBytes);
  }
  if (bytes_.find('\f', std::min(scanned_, bytes_.size())) != std::string::npos) {
    info_ = FindPjlInfo(bytes_);
  }
  scanned_ = bytes_.size();
}

std::size_t PjlInfoCollector::Fewest(std::uint32_t asked) const {
  // The answer in progress: what came after the last form feed.
  const std::size_t feed = bytes_.rfind('\f');
  const std::string_view partial =
      std::string_view(bytes_).substr(feed == std::string::npos ? 0 : feed + 1);
  std::size_t fewest = std::string::npos;
  for (const Kind &kind : kKinds) {
    if ((asked & kind.bit) == 0 || (info_.answered & kind.bit) != 0) {
      continue;
    }
    // The shortest answer is the header and the form feed: a block needs no line end.
    std::size_t need = 1;
    if (partial.size() <= kind.header.size() &&
        EqualsIgnoringCase(partial, kind.header.substr(0, partial.size()))) {
      need = kind.header.size() - partial.size() + 1;
    }
    fewest = std::min(fewest, need);
  }
  return fewest == std::string::npos ? 1 : fewest;
}

std::string PjlInfoQuery(std::uint32_t ask) {
  std::string query;
  for (const Kind &kind : kKinds) {
    if ((ask & kind.bit) != 0) {
      query.append(kind.line);
    }
  }
  return query.empty() ? query : "\x1b%-12345X" + query;
}

}  // namespace tandril::host
