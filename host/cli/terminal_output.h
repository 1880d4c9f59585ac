// What a long print shows while it runs: a progress bar on stderr (only on a terminal) and
// the printer's back-channel answers on stdout, escaped, as they arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tandril::cli {

class ProgressBar {
 public:
  // `total` 0: size unknown (a pipe), so only the count is shown.
  explicit ProgressBar(std::uint64_t total);
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // Redraws at most a few times a second.
  void Update(std::uint64_t sent);
  // Removes the bar from the line, so other output starts clean.
  void Clear();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Echoes back-channel bytes as lines "printer: ...", escaped; a line ends after each LF or
// form feed in the data (which stay visible as \n and \x0c).
class AnswerEcho {
 public:
  explicit AnswerEcho(ProgressBar *progress) : progress_(progress) {}
  ~AnswerEcho() { Finish(); }
  AnswerEcho(const AnswerEcho &) = delete;
  AnswerEcho &operator=(const AnswerEcho &) = delete;

  void Show(std::string_view bytes);
  // Ends a line left open.
  void Finish();
  [[nodiscard]] std::uint64_t shown() const { return shown_; }

 private:
  ProgressBar *progress_;
  bool lineOpen_ = false;
  std::uint64_t shown_ = 0;
};

}  // namespace tandril::cli
