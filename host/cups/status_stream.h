// Picking the printer's status reports out of its back channel as the bytes come, however
// the reads split them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/pjl_status.h"

namespace tandril::cups {

class StatusStream {
 public:
  StatusStream();

  // Takes the next back-channel bytes. Returns the newest complete status report among
  // what has arrived so far (INFO STATUS answers and USTATUS DEVICE reports alike), or
  // nothing when no report was completed by these bytes. Memory stays bounded: a block
  // that grows past kMaxPending bytes without its form feed is dropped.
  [[nodiscard]] std::optional<host::PjlStatus> Feed(std::string_view bytes);

  static constexpr std::size_t kMaxPending = 4096;

 private:
  std::string pending_;
};

}  // namespace tandril::cups
