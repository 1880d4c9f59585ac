// Device-ID texts come from whatever is plugged into a port: the parser must stay inside
// its input and its model buffer for every byte sequence.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/device_id.h"

// Any undefined behaviour counts as a finding, not just a line in the log.
extern "C" const char *__ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // An exactly sized heap copy, with no terminator after it, so that any read past the
  // view is an over-read the address sanitizer reports.
  auto copy = std::make_unique_for_overwrite<char[]>(size == 0 ? 1 : size);
  if (size > 0) {
    std::memcpy(copy.get(), data, size);
  }
  const std::string_view input(copy.get(), size);

  const tandril::DeviceIdFields fields = tandril::ParseDeviceId(input);
  const std::array<char, tandril::kModelBufferSize> &model = fields.model;
  const std::uint32_t hasPjl = fields.hasPjl;
  const std::uint32_t hasTzn = fields.hasTzn;

  const void *end = std::memchr(model.data(), '\0', model.size());
  Check(end != nullptr);
  const std::string_view found(
      model.data(), static_cast<std::size_t>(static_cast<const char *>(end) - model.data()));
  Check(found.size() <= tandril::kValueMaxLength);
  Check(hasPjl <= 1 && hasTzn <= 1);

  // What is reported must come from the text before its first zero byte.
  const std::string_view text = input.substr(0, input.find('\0'));
  Check(hasPjl == 0 || text.find("PJL") != std::string_view::npos);
  Check(hasTzn == 0 || text.find("TZN") != std::string_view::npos);
  if (!found.empty()) {
    Check(text.find(found) != std::string_view::npos);
    Check(found.find_first_of(";,") == std::string_view::npos);
    Check(!IsWhiteSpace(found.front()));
    Check(text.find("MODEL:") != std::string_view::npos ||
          text.find("MDL:") != std::string_view::npos);
  }
  return 0;
}
