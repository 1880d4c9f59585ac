// What a job asked the printer in PJL, and whether the answer to its last question is in:
// a host that listens after a job listens only while an answer can still come.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandril::host {

// The PJL commands a printer answers on the back channel. USTATUS (set to anything but
// OFF) asks for reports that come as the job goes on; its first report is its answer.
enum class PjlQuestion { kInfo, kEcho, kInquire, kDinquire, kUstatus, kCount };

class PjlQuestions {
 public:
  // A question asked outside the job's bytes (the module's status request asks INFO STATUS).
  void Asked(PjlQuestion question);
  // Bytes of the job, in order, in blocks of any size. Only "@PJL" lines are looked at.
  void Sent(std::string_view bytes);
  // The job's last byte was sent: a command on its last line without a line end counts.
  void Finished();
  // Bytes from the back channel, in order. An answer is a block ended by a form feed.
  void Received(std::string_view bytes);
  // True while the last question asked has had fewer answers of its kind than were asked.
  [[nodiscard]] bool AnswerPending() const;

 private:
  void Line(std::string_view line);
  void Answer(std::string_view head);

  static constexpr std::size_t kKinds = static_cast<std::size_t>(PjlQuestion::kCount);
  std::array<std::uint32_t, kKinds> asked_{};
  std::array<std::uint32_t, kKinds> answered_{};
  int last_ = -1;       // the kind of the last question, -1 for none
  std::string cut_;     // a "@PJL" line cut at the end of the last block sent
  char before_ = '\n';  // the byte before the block being sent
  std::string head_;    // the start of the answer being received
};

}  // namespace tandril::host
