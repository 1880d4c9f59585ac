#include "host_id.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/ascii_text.h"
#include "db_error.h"
#include "db_path.h"
#include "db_text.h"
#include "hmac_sha256.h"
#include "printable_text.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

// The first line of a small file, without surrounding white space.
std::string FirstLine(const char *path) {
  std::string line;
  if (FILE *file = std::fopen(path, "re")) {
    // At most 255 bytes are read, so a longer first line is cut there.
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, file) != nullptr) {
      line = buffer;
    }
    std::fclose(file);
  }
  // A missing, empty or blank file finds no start and gives an empty string, which sends
  // LocalHostId on to the host name.
  const size_t start = line.find_first_not_of(" \t\r\n");
  const size_t end = line.find_last_not_of(" \t\r\n");
  return start == std::string::npos ? std::string() : line.substr(start, end - start + 1);
}

// This program's key for the machine ID: the id the rows carry is the machine ID hashed
// with it (HMAC-SHA256, as every application-specific machine ID is made), so the machine
// ID itself, which is meant to stay on the machine, is never stored or shown, and ids of
// one machine in different programs cannot be matched up.
constexpr std::array<std::uint8_t, 16> kHostIdKey = {
    0x7b, 0xf8, 0x9b, 0x76, 0x1b, 0x34, 0x44, 0xce, 0xb4, 0x8b, 0xe5, 0xe1, 0x80, 0x49, 0xa7, 0x92};

}  // namespace

std::string AppSpecificId(std::string_view machineId) {
  // 32 hex digits, as the machine-id file holds them; all zeros is no machine ID.
  if (machineId.size() != 32) {
    return {};
  }
  std::array<std::uint8_t, 16> machine{};
  bool zero = true;
  for (std::size_t i = 0; i < machine.size(); ++i) {
    const int high = AsciiHexValue(machineId[2 * i]);
    const int low = AsciiHexValue(machineId[2 * i + 1]);
    if (high < 0 || low < 0) {
      return {};
    }
    machine[i] = static_cast<std::uint8_t>(high << 4 | low);
    zero = zero && machine[i] == 0;
  }
  if (zero) {
    return {};
  }
  // The machine ID is the key and this program's key the message; the first 16 bytes of the
  // digest, marked as a version-4 UUID (RFC 4122), are the id.
  const Sha256Digest digest = HmacSha256(machine, kHostIdKey);
  std::array<std::uint8_t, 16> id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

namespace {

// The machine's id for this program as 32 hex digits; "" without a machine ID.
std::string DerivedFromMachineId() {
  return AppSpecificId(FirstLine("/etc/machine-id"));
}

}  // namespace

int LocalHostId(std::span<char> out) {
  (void)CopyText({}, out.data(), static_cast<uint32_t>(out.size()));
  std::string name;
  const char *chosen = NonEmptyEnv("TANDRIL_HOST_ID");
  if (chosen != nullptr) {
    name = chosen;
  } else {
    name = DerivedFromMachineId();
  }
  if (name.empty()) {
    char host[256] = "";
    name = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "unknown";
  }
  const char *source = chosen != nullptr ? "TANDRIL_HOST_ID" : "this host's name";
  if (!IsUtf8(name)) {
    return Fail(DB_ERROR_OPEN, "%s is not well-formed UTF-8 text: set TANDRIL_HOST_ID to one",
                source);
  }
  if (name.size() >= out.size()) {
    return Fail(DB_ERROR_OPEN, "%s is longer than %zu bytes: set TANDRIL_HOST_ID to a shorter one",
                source, out.size() - 1);
  }
  (void)CopyText(name, out.data(), static_cast<uint32_t>(out.size()));
  return DB_OK;
}

std::string LocalHostName(size_t maxBytes) {
  std::string name;
  if (const char *chosen = NonEmptyEnv("TANDRIL_HOST_NAME")) {
    name = chosen;
  } else {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) {
      name = host;
    }
  }
  return name.size() <= maxBytes && IsPrintable(name) ? name : std::string();
}

void LegacyHostId(std::span<char> out) {
  (void)CopyText({}, out.data(), static_cast<uint32_t>(out.size()));
  if (NonEmptyEnv("TANDRIL_HOST_ID") != nullptr || DerivedFromMachineId().empty()) {
    return;
  }
  const std::string raw = FirstLine("/etc/machine-id");
  if (IsUtf8(raw) && raw.size() < out.size()) {
    (void)CopyText(raw, out.data(), static_cast<uint32_t>(out.size()));
  }
}

}  // namespace tandril::peridb
