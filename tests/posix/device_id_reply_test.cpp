#include "device/device_id_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/parport_probe.h"

namespace tandril::posix {
namespace {

constexpr std::size_t kDriverBuffer = 1024;
constexpr std::size_t kTextCapacity = 255;

enum class Order { kBig, kLittle };

// What the driver leaves in a zeroed buffer: the length field, then the text, cut to the
// buffer.
std::vector<std::uint8_t> Reply(std::size_t length, Order order, const std::string &text,
                                std::size_t bufferSize = kDriverBuffer) {
  // The zero fill is part of the input: bytes after a short text stay 0, which marks where the
  // text really ends when the length field is off.
  std::vector<std::uint8_t> reply(bufferSize, 0);
  // 302 is 0x012E, so high is 0x01 and low is 0x2E; the cast keeps the low eight bits.
  const auto high = static_cast<std::uint8_t>(length >> 8);
  const auto low = static_cast<std::uint8_t>(length);
  // The two size checks keep the length bytes inside buffers of zero or one byte.
  if (bufferSize > 0)
    reply[0] = order == Order::kBig ? high : low;
  if (bufferSize > 1)
    reply[1] = order == Order::kBig ? low : high;
  // Text starts after the two length bytes, so a buffer of 20 takes 18 characters. The length
  // argument plays no part here.
  for (std::size_t i = 0; i < text.size() && i + 2 < bufferSize; ++i) {
    reply[i + 2] = static_cast<std::uint8_t>(text[i]);
  }
  return reply;
}

struct ReplyCase {
  const char *label;
  std::vector<std::uint8_t> reply;
  std::string expected;
};

TEST(DeviceIdReplyTest, DecodesWhatTheLengthAndTheBufferAllow) {
  const std::string id = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,TZN;";
  const std::string exact(255, 'A');
  const std::string longer = std::string(300, 'B');
  const std::string huge(1100, 'C');
  // The explicit count of 15 keeps the zero byte and what follows it; without it the string would
  // end at "MDL:X".
  const std::string withZero("MDL:X\0;CMD:PJL;", 15);
  // A length counts its own two bytes, hence size() + 2: the id has 33 characters, so its field
  // holds 35. The "two bytes short" cases claim 33 and still expect all 33 characters, while a
  // length of 6 expects 4.
  const ReplyCase cases[] = {
      {"big-endian", Reply(id.size() + 2, Order::kBig, id), id},
      {"exactly 255 bytes of text", Reply(257, Order::kBig, exact), exact},
      {"longer than the caller's buffer is cut", Reply(302, Order::kBig, longer),
       longer.substr(0, 255)},
      {"little-endian", Reply(id.size() + 2, Order::kLittle, id), id},
      {"big-endian, two bytes short", Reply(id.size(), Order::kBig, id), id},
      {"little-endian, two bytes short", Reply(id.size(), Order::kLittle, id), id},
      {"length shorter than the text cuts it", Reply(6, Order::kBig, id), id.substr(0, 4)},
      {"length beyond a small buffer: cut at the buffer", Reply(0xFFFF, Order::kBig, id, 20),
       id.substr(0, 18)},
      // 0x0500 swapped would be 5; the text does not stop there, so it is a long reply cut
      // by the driver's buffer, not a swapped one.
      {"long big-endian reply cut by the buffer", Reply(0x0500, Order::kBig, huge),
       huge.substr(0, 255)},
      {"length 0", Reply(0, Order::kBig, id), ""},
      {"length 1", Reply(1, Order::kBig, id), ""},
      {"length 1 with a short text", Reply(1, Order::kBig, "MDL:X;"), ""},
      {"length 2", Reply(2, Order::kBig, id), ""},
      {"zero byte inside", Reply(withZero.size() + 2, Order::kBig, withZero), "MDL:X"},
      {"leading zero byte", Reply(9, Order::kBig, std::string("\0MDL:X;", 7)), ""},
      {"nothing written at all", std::vector<std::uint8_t>(kDriverBuffer, 0), ""},
      {"buffer of one byte", std::vector<std::uint8_t>{0x01}, ""},
      {"empty buffer", {}, ""},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.label);
    // Sentinels right after the caller's capacity catch a write past it.
    std::vector<char> out(kTextCapacity + 8, '#');
    const std::size_t count =
        DecodeDeviceIdReply(c.reply, std::span<char>(out).first(kTextCapacity));
    // Checked with ASSERT because the next line builds a string from count characters; a count
    // beyond the vector would make the test itself read out of bounds.
    ASSERT_LE(count, kTextCapacity);
    EXPECT_EQ(std::string(out.data(), count), c.expected);
    EXPECT_EQ(std::string(out.begin() + kTextCapacity, out.end()), std::string(8, '#'));
  }
}

TEST(DeviceIdReplyTest, NeverReadsPastAReplyThatEndsAtItsLength) {
  // The reply is exactly as long as its length claims: nothing after it may be touched
  // (AddressSanitizer builds see it; every build sees the count).
  const std::string id = "MDL:ZQ Osprey;";
  // Fourteen characters and two length bytes fill the vector's 16 bytes, so no zero follows the
  // text for a reader to stop on.
  std::vector<std::uint8_t> reply = Reply(id.size() + 2, Order::kBig, id, id.size() + 2);
  std::vector<char> out(kTextCapacity);
  EXPECT_EQ(DecodeDeviceIdReply(reply, out), id.size());
  EXPECT_EQ(std::string(out.data(), id.size()), id);
}

struct AutoprobeCase {
  const char *label;
  std::string autoprobe;
  std::size_t capacity;
  std::string expected;
};

// Lines come out joined, each closed by one semicolon whether or not the input had it. A line
// without a colon, such as "garbage", is left out.
TEST(ParportProbeTest, RebuildsAutoprobeLinesAsDeviceIdPairs) {
  const AutoprobeCase cases[] = {
      {"the kernel's five fields",
       "CLASS:PRINTER;\nMODEL:ZQ Marlin;\nMANUFACTURER:ZQ;\nDESCRIPTION:ZQ Marlin;\n"
       "COMMAND SET:PJL,TZN;\n",
       255,
       "CLASS:PRINTER;MODEL:ZQ Marlin;MANUFACTURER:ZQ;DESCRIPTION:ZQ Marlin;COMMAND "
       "SET:PJL,TZN;"},
      {"missing semicolons, CRLF and noise lines", "MODEL:X\r\n\ngarbage\nCOMMAND SET:PJL", 255,
       "MODEL:X;COMMAND SET:PJL;"},
      {"zero bytes dropped", std::string("MODEL:A\0B;\n", 11), 255, "MODEL:AB;"},
      {"cut to the buffer", "MODEL:ZQ Marlin;\n", 8, "MODEL:ZQ"},
      {"empty", "", 255, ""},
  };
  for (const AutoprobeCase &c : cases) {
    SCOPED_TRACE(c.label);
    // The vector is four bytes longer than the span handed over: with capacity 8 it has 12, and
    // the last four must still be '#'.
    std::vector<char> out(c.capacity + 4, '#');
    const std::size_t count = RebuildAutoprobe(c.autoprobe, std::span(out).first(c.capacity));
    EXPECT_EQ(std::string(out.data(), count), c.expected);
    EXPECT_EQ(std::string(out.end() - 4, out.end()), "####");
  }
}

// The number has to follow "parport" directly within a path component, so "parport_pc.956",
// "parportx" and a bare "parport" give none, and a path without a number gives -1.
TEST(ParportProbeTest, FindsTheParportAnLpDeviceSitsUnder) {
  const std::pair<const char *, int> cases[] = {
      {"/sys/devices/pnp0/00:05/parport0/lp0", 0},
      {"/sys/devices/pci0000:00/0000:00:1e.0/parport12/printer/lp1", 12},
      {"/sys/devices/platform/parport_pc.956/parport/parport2/lp2", 2},
      {"/sys/devices/virtual/printer/lp0", -1},
      {"/sys/devices/parportx/lp0", -1},
      {"/sys/devices/parport/lp0", -1},
      {"", -1},
  };
  for (const auto &[path, expected] : cases) {
    EXPECT_EQ(ParportFromSysfsPath(path), expected) << path;
  }
}

}  // namespace
}  // namespace tandril::posix
