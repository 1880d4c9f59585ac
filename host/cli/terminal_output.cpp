/*
 * Keeps two kinds of live output from mixing on one terminal: a bar redrawn in place on stderr and
 * printer answers on stdout. AnswerEcho clears the bar before it prints, and a later Update draws
 * it again.
 */
#include "cli/terminal_output.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/escape.h"

namespace tandril::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::uint64_t total)
    : enabled_(isatty(STDERR_FILENO) == 1), total_(total) {}

void ProgressBar::Update(std::uint64_t sent) {
  if (!enabled_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The final state is drawn even inside the redraw interval, so the bar does not stop short of
  // 100%.
  const bool last = total_ > 0 && sent >= total_;
  if (drawn_ && !last && now - lastDraw_ < kRedrawEvery) {
    return;
  }
  lastDraw_ = now;
  std::string line;
  if (total_ > 0) {
    const std::uint64_t shownSent = sent > total_ ? total_ : sent;
    // With a total of 1000 and 250 sent, this is 250 * 30 / 1000 = 7 marks, and the percentage is
    // 25.
    const int filled = static_cast<int>(shownSent * kBarWidth / total_);
    line = fmt::format("\r[{}{}] {:3}% {}/{} bytes", std::string(filled, '#'),
                       std::string(kBarWidth - filled, ' '), shownSent * 100 / total_, shownSent,
                       total_);
  } else {
    line = fmt::format("\r{} bytes sent", sent);
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!drawn_) {
    return;
  }
  // Carriage return, erase to the end of the line.
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void AnswerEcho::Show(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  if (progress_ != nullptr) {
    progress_->Clear();
  }
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The flag outlives the call, so an answer split over two reads continues its line without a
    // second prefix.
    if (!lineOpen_) {
      out += "printer: ";
      lineOpen_ = true;
    }
    out += host::EscapeText(bytes.substr(i, 1));
    if (bytes[i] == '\n' || bytes[i] == '\f') {
      out += '\n';
      lineOpen_ = false;
    }
  }
  shown_ += bytes.size();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void AnswerEcho::Finish() {
  if (lineOpen_) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
    lineOpen_ = false;
  }
}

}  // namespace tandril::cli
