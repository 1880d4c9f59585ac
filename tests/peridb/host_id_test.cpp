// The host id derived from the machine ID: the library's own HMAC-SHA256 against the
// standard's vectors, and the id against the one the service manager's library derives.
#include "peridb/host_id.h"

#include <gtest/gtest.h>
#include <systemd/sd-id128.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "peridb/hmac_sha256.h"

namespace tandril::peridb {
namespace {

std::string Hex(const Sha256Digest &digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

std::vector<std::uint8_t> Bytes(const std::string &text) {
  return {text.begin(), text.end()};
}

TEST(HmacSha256Test, GivesTheStandardsDigests) {
  // FIPS 180-4's examples; RFC 4231's test cases 1, 2 and 6 (a key longer than a block).
  EXPECT_EQ(Hex(Sha256(Bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256(Bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(HmacSha256(std::vector<std::uint8_t>(20, 0x0b), Bytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(Hex(HmacSha256(Bytes("Jefe"), Bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Hex(HmacSha256(std::vector<std::uint8_t>(131, 0xaa),
                           Bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// Stored ids were made by the service manager's library (sd_id128_get_machine_app_specific):
// the id must not change. HMAC-SHA256 keyed with the machine ID over this program's key, its
// first 16 bytes marked as a version-4 UUID; this machine's own id against the library's.
TEST(HostIdTest, IsTheIdTheServiceManagersLibraryDerives) {
  struct Case {
    const char *machine;
    const char *id;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", "de295e74accd413e8bd7ef35df064f3a"},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "1f713756d8c8409db0fe8925438697a0"},
      {"5b6e3f1aa2c94d0e9d2f7a8b6c1e0f42", "4a4f607b95424937b96e5257d6f9af6d"},
      // Not machine IDs: too short, not hex, all zeros, a machine not set up yet.
      {"", ""},
      {"0123456789abcdef0123456789abcde", ""},
      {"0123456789abcdef0123456789abcdeg", ""},
      {"00000000000000000000000000000000", ""},
      {"uninitialized", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AppSpecificId(c.machine), c.id) << c.machine;
  }
  std::ifstream file("/etc/machine-id");
  std::string own;
  sd_id128_t expected{};
  if (file >> own &&
      sd_id128_get_machine_app_specific(
          SD_ID128_MAKE(7b, f8, 9b, 76, 1b, 34, 44, ce, b4, 8b, e5, e1, 80, 49, a7, 92),
          &expected) == 0) {
    char text[SD_ID128_STRING_MAX];
    EXPECT_EQ(AppSpecificId(own), sd_id128_to_string(expected, text));
  }
}

}  // namespace
}  // namespace tandril::peridb
