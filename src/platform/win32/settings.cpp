// Settings on Win32: the system registry under HKEY_LOCAL_MACHINE, read only.
#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/platform.h"

namespace tandril::platform {
namespace {

// Key paths and value names arrive as views; the registry wants NUL-terminated texts.
// Ours are short constants; anything longer than this cannot name a value we read.
constexpr std::size_t kTextLimit = 512;

struct CText {
  std::array<char, kTextLimit> text{};
  bool fits = false;
};

CText Terminated(std::string_view view) {
  CText out;
  // A NUL inside the view would silently name another key: such a query finds nothing.
  if (view.size() >= kTextLimit || view.find('\0') != std::string_view::npos) {
    return out;
  }
  std::copy(view.begin(), view.end(), out.text.begin());
  out.fits = true;
  return out;
}

SettingData ReadOne(const SettingQuery &query) {
  SettingData data;
  const CText key = Terminated(query.key);
  const CText value = Terminated(query.value);
  if (!key.fits || !value.fits) {
    return data;
  }
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.text.data(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return data;
  }
  // Only the first bytes matter; a longer value answers ERROR_MORE_DATA with its true size,
  // which is all the caller needs to know about it. The type is not looked at.
  DWORD size = static_cast<DWORD>(data.head.size());
  const LONG status =
      RegQueryValueExA(opened, value.text.data(), nullptr, nullptr, data.head.data(), &size);
  (void)RegCloseKey(opened);
  if (status == ERROR_SUCCESS) {
    data.found = true;
    data.size = size;
  } else if (status == ERROR_MORE_DATA) {
    data.found = true;
    data.size = size;
    data.head.fill(0);
  } else {
    data.head.fill(0);
  }
  return data;
}

}  // namespace

void ReadSettings(std::span<const SettingQuery> queries, std::span<SettingData> out) {
  const std::size_t count = std::min(queries.size(), out.size());
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = ReadOne(queries[i]);
  }
  for (std::size_t i = count; i < out.size(); ++i) {
    out[i] = SettingData{};
  }
}

}  // namespace tandril::platform
