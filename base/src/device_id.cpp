#include "base/device_id.h"

#include <algorithm>

#include "base/ascii_text.h"

namespace tandril {
namespace {

constexpr std::string_view kCommandSetKey = "COMMAND SET";
constexpr std::string_view kCommandSetShortKey = "CMD";
constexpr std::string_view kModelKey = "MODEL:";
constexpr std::string_view kModelShortKey = "MDL:";
constexpr std::string_view kCommandSetEnds = ";";
constexpr std::string_view kModelEnds = ";,";

// The C locale's white space, fixed: a byte of 128 or more is never white space, whatever
// locale the host runs in, so it is not handed to isspace().
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The long key wins wherever it stands; the short one counts only without it.
std::size_t FindKey(std::string_view text, std::string_view key, std::string_view shortKey) {
  const std::size_t at = text.find(key);
  return at != std::string_view::npos ? at : text.find(shortKey);
}

// The value that begins at `from`: leading white space skipped, then everything up to the
// first ending character or the end of the text, at most kValueMaxLength characters.
std::string_view ValueAt(std::string_view text, std::size_t from, std::string_view ends) {
  while (from < text.size() && IsWhiteSpace(text[from])) {
    ++from;
  }
  const std::string_view rest = text.substr(from);
  const std::size_t length = std::min(rest.find_first_of(ends), kValueMaxLength);
  return rest.substr(0, length);
}

}  // namespace

DeviceIdFields ParseDeviceId(std::string_view deviceId) {
  DeviceIdFields fields;
  // The text ends at its first zero byte, even when the view reaches further.
  deviceId = deviceId.substr(0, deviceId.find('\0'));

  // The command-set key carries no colon of its own: the value follows the first colon
  // from the key on, even when that colon belongs to a later pair.
  const std::size_t commandKey = FindKey(deviceId, kCommandSetKey, kCommandSetShortKey);
  if (commandKey != std::string_view::npos) {
    const std::size_t colon = deviceId.find(':', commandKey);
    if (colon != std::string_view::npos) {
      const std::string_view commandSet = ValueAt(deviceId, colon + 1, kCommandSetEnds);
      fields.hasPjl = commandSet.find("PJL") != std::string_view::npos ? 1 : 0;
      fields.hasTzn = commandSet.find("TZN") != std::string_view::npos ? 1 : 0;
    }
  }

  std::size_t valueStart = std::string_view::npos;
  if (const std::size_t at = deviceId.find(kModelKey); at != std::string_view::npos) {
    valueStart = at + kModelKey.size();
  } else if (const std::size_t shortAt = deviceId.find(kModelShortKey);
             shortAt != std::string_view::npos) {
    valueStart = shortAt + kModelShortKey.size();
  }
  if (valueStart == std::string_view::npos) {
    return fields;
  }
  // At most kValueMaxLength characters: the zero after them stays in the buffer.
  const std::string_view value = ValueAt(deviceId, valueStart, kModelEnds);
  std::copy(value.begin(), value.end(), fields.model.begin());
  return fields;
}

std::string_view DeviceIdValue(std::string_view deviceId,
                               std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    std::string_view found;
    bool any = false;
    ForEachDeviceIdPair(deviceId, [&](std::string_view k, std::string_view value) {
      any = !k.empty() && EqualsIgnoringCase(k, key);
      if (any) {
        found = value;
      }
      return !any;
    });
    if (any) {
      return found;
    }
  }
  return {};
}

}  // namespace tandril
