// Answering filters' side-channel requests (fd 4) while a job runs.
#pragma once

#include <array>
#include <string>

#include "cups/backend_io.h"
#include "cups/state_reasons.h"

namespace tandril::cups {

// What the answers are made of.
struct SideChannelFacts {
  std::string deviceId;        // empty: none known
  ReasonSet reasons;           // what the printer's state is now
  bool outputPending = false;  // bytes read from the filter that are not out yet
};

class SideChannel {
 public:
  // Answers every request waiting on the side channel without blocking. A DRAIN_OUTPUT that
  // comes while output is pending is answered by FinishDrain once it is out.
  void Serve(const SideChannelFacts &facts);
  void FinishDrain();

  // The descriptor to poll for requests, or -1 when there is no side channel (the backend
  // was run by hand, or a raw queue).
  [[nodiscard]] int fd() const;

 private:
  // One request at a time, whole (a message is read in one read, as it was written).
  std::array<char, kSideMessageMax> buffer_;
  bool available_ = true;
  bool drainPending_ = false;
};

}  // namespace tandril::cups
