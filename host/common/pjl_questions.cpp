#include "common/pjl_questions.h"

#include <algorithm>

#include "base/ascii_text.h"

namespace tandril::host {
namespace {

constexpr std::string_view kPrefix = "@PJL";
// A command's line is looked at only this far: the prefix, the command and its first words.
constexpr std::size_t kLineHead = 80;
constexpr char kFormFeed = '\f';
// The universal exit sequence ends in 'X' and may be followed at once by a command.
constexpr char kExitEnd = 'X';

struct Command {
  std::string_view word;
  PjlQuestion question;
};
constexpr Command kCommands[] = {
    {"INFO", PjlQuestion::kInfo},       {"ECHO", PjlQuestion::kEcho},
    {"INQUIRE", PjlQuestion::kInquire}, {"DINQUIRE", PjlQuestion::kDinquire},
    {"USTATUS", PjlQuestion::kUstatus},
};

bool StartsLine(char before) {
  return before == '\n' || before == '\r' || before == kExitEnd;
}

// The command word of a "@PJL ..." text: what follows the prefix and blanks, up to a blank.
std::string_view CommandWord(std::string_view line) {
  line.remove_prefix(kPrefix.size());
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    return {};
  }
  line.remove_prefix(start);
  return line.substr(0, line.find_first_of(" \t\r\n="));
}

int KindOf(std::string_view word) {
  for (const Command &command : kCommands) {
    if (EqualsIgnoringCase(word, command.word)) {
      return static_cast<int>(command.question);
    }
  }
  return -1;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsIgnoringCase(text.substr(i, part.size()), part)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void PjlQuestions::Asked(PjlQuestion question) {
  const int kind = static_cast<int>(question);
  ++asked_[static_cast<std::size_t>(kind)];
  last_ = kind;
}

void PjlQuestions::Line(std::string_view line) {
  // The prefix is upper case; the command after it may be in either.
  if (!line.starts_with(kPrefix)) {
    return;
  }
  const int kind = KindOf(CommandWord(line));
  if (kind < 0) {
    return;
  }
  // USTATUSOFF is another word; "USTATUS DEVICE=OFF" turns reports off and asks nothing.
  if (kind == static_cast<int>(PjlQuestion::kUstatus) && ContainsIgnoringCase(line, "=OFF")) {
    return;
  }
  Asked(static_cast<PjlQuestion>(kind));
}

void PjlQuestions::Sent(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  std::size_t from = 0;
  if (!cut_.empty()) {
    // The rest of a line the last block ended in.
    const std::size_t end = std::min(bytes.find('\n'), bytes.size());
    cut_.append(bytes.substr(0, std::min(end, kLineHead - std::min(kLineHead, cut_.size()))));
    if (end < bytes.size() || cut_.size() >= kLineHead) {
      Line(cut_);
      cut_.clear();
    }
    from = end;
  }
  // Binary data is passed over at the speed of a search for the prefix.
  for (std::size_t at = bytes.find(kPrefix, from); at != std::string_view::npos;
       at = bytes.find(kPrefix, at + kPrefix.size())) {
    if (!StartsLine(at == 0 ? before_ : bytes[at - 1])) {
      continue;
    }
    const std::string_view rest = bytes.substr(at, kLineHead);
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos && rest.size() < kLineHead) {
      cut_.assign(rest);  // the block ends inside the line
      break;
    }
    Line(rest.substr(0, end));
  }
  // A prefix cut by the end of the block is found in the next one with what came before it.
  const std::size_t tail = std::min(bytes.size(), kPrefix.size() - 1);
  for (std::size_t i = bytes.size() - tail; i < bytes.size() && cut_.empty(); ++i) {
    const std::string_view end = bytes.substr(i);
    if (kPrefix.substr(0, end.size()) == end && StartsLine(i == 0 ? before_ : bytes[i - 1])) {
      cut_.assign(end);
    }
  }
  before_ = bytes.back();
}

void PjlQuestions::Finished() {
  if (!cut_.empty()) {
    Line(cut_);
    cut_.clear();
  }
}

void PjlQuestions::Answer(std::string_view head) {
  const std::size_t at = head.find(kPrefix);
  if (at == std::string_view::npos) {
    return;
  }
  const int kind = KindOf(CommandWord(head.substr(at)));
  if (kind >= 0) {
    ++answered_[static_cast<std::size_t>(kind)];
  }
}

void PjlQuestions::Received(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find(kFormFeed);
    const std::string_view part = bytes.substr(0, feed);
    if (head_.size() < kLineHead) {
      head_.append(part.substr(0, kLineHead - head_.size()));
    }
    if (feed == std::string_view::npos) {
      return;
    }
    Answer(head_);
    head_.clear();
    bytes.remove_prefix(feed + 1);
  }
}

bool PjlQuestions::AnswerPending() const {
  if (last_ < 0) {
    return false;
  }
  const auto kind = static_cast<std::size_t>(last_);
  return answered_[kind] < asked_[kind];
}

}  // namespace tandril::host
