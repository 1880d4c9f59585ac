// Arbitrary text as a registry file: the reader must neither crash nor read outside the text,
// and every edit must read back as written while leaving every other value as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/registry_edit.h"
#include "ports/registry_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tandril::posix::FindRegistryValue;

// The last key extends the third by one component, so an edit or lookup that matched only the
// start of a key path would show up as a change to another value.
constexpr std::string_view kKeys[] = {
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\"
    "Tandril",
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\TZN",
    "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports",
    "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports\\Sub",
};
constexpr std::string_view kNames[] = {"Enumerate", "LPT1", "", "a\"b\\"};
// Each key and name combination has one index: dividing by the number of names gives the key, the
// remainder gives the name. Of the 16 pairs, 6 is key 1 (TZN) with name 2 (the empty one).
constexpr std::size_t kPairs = std::size(kKeys) * std::size(kNames);

void Require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "registry_file_fuzz: %s\n", what);
    std::abort();
  }
}

// An absent value gives nullopt and a present but empty one gives empty bytes, so comparing two
// results also catches a value that appears or vanishes.
std::optional<Bytes> Read(std::string_view text, std::size_t pair) {
  Bytes data;
  if (!FindRegistryValue(text, kKeys[pair / std::size(kNames)], kNames[pair % std::size(kNames)],
                         data)) {
    Require(data.empty(), "data left behind when not found");
    return std::nullopt;
  }
  return data;
}

std::vector<std::optional<Bytes>> ReadAll(std::string_view text) {
  std::vector<std::optional<Bytes>> all;
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    all.push_back(Read(text, pair));
  }
  return all;
}

void CheckOthers(const std::vector<std::optional<Bytes>> &before, std::string_view after,
                 std::size_t pair) {
  for (std::size_t other = 0; other < kPairs; ++other) {
    if (other != pair) {
      Require(Read(after, other) == before[other], "an edit changed another value");
    }
  }
}

// Each edit starts from the original text, never from an earlier edit's result, which is why one
// `before` serves all of them.
void CheckEdit(std::string_view text, const std::vector<std::optional<Bytes>> &before,
               std::size_t pair, const std::string &data) {
  const std::string_view key = kKeys[pair / std::size(kNames)];
  const std::string_view name = kNames[pair % std::size(kNames)];
  const std::string set = tandril::posix::SetRegistryValue(text, key, name, data);
  if (!tandril::posix::IsWritableRegistryValue(key, name, data)) {
    Require(set == text, "a refused value changed the text");
  } else {
    // The expected bytes come from the same reader, run on a minimal file holding only this value.
    // This checks that the surrounding text makes no difference, not that the decoding itself is
    // right.
    Bytes expected;
    Require(FindRegistryValue("[K]\n\"V\"=" + data + "\n", "K", "V", expected),
            "a writable value does not read");
    Require(Read(set, pair) == expected, "a set value does not read back");
    CheckOthers(before, set, pair);
  }
}

// Takes at most `count` bytes: "AB" gives "4142" with an empty separator and "41,42" with a comma.
std::string Hex(std::string_view bytes, std::size_t count, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < count; ++i) {
    if (i > 0) {
      out += separator;
    }
    // Without the cast, a byte above 0x7f could be negative where char is signed, and would index
    // before the table.
    out += kDigits[static_cast<std::uint8_t>(bytes[i]) >> 4];
    out += kDigits[static_cast<std::uint8_t>(bytes[i]) & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(bytes), size);
  const std::vector<std::optional<Bytes>> before = ReadAll(text);
  // The data texts to write come from the input's last "=": realistic files end in a value.
  const std::size_t equals = text.rfind('=');
  const std::string_view tail =
      equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
  // A tail shorter than four bytes gives a dword of fewer than eight digits, and an empty tail
  // leaves bare prefixes. IsWritableRegistryValue decides which check each text gets.
  const std::string datas[] = {
      std::string(tail),
      tandril::posix::QuoteRegistryString(tail),
      "dword:" + Hex(tail, 4, ""),
      "hex:" + Hex(tail, 8, ","),
  };
  // The input's length picks the pair, so 22 bytes edit pair 6.
  const std::size_t pair = size % kPairs;
  for (const std::string &data : datas) {
    CheckEdit(text, before, pair, data);
  }
  return 0;
}
