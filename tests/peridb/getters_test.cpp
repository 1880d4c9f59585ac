// The module's getters: always a terminated text within the buffer, never a byte past it.
#include <cstring>
#include <string>
#include <vector>

#include "peridb/db_fixture.h"

namespace tandril::peridb_test {
namespace {

using Getters = DbTest;

// Checks that the text getters cut, terminate and measure what they return. The tests register a
// peripheral, hand the getters a GuardedBuffer and compare the text with the stored one cut to one
// byte less than the buffer. The bytes behind the usable size must keep their fill value, which
// exposes an overrun without crashing the test.
constexpr char kGuard = '\x5a';
constexpr size_t kGuardBytes = 16;

// A buffer of size bytes followed by guard bytes, all prefilled so that a missing terminator
// or a write past the end shows.
struct GuardedBuffer {
  explicit GuardedBuffer(size_t size) : size(size), bytes(size + kGuardBytes, kGuard) {}
  char *data() { return bytes.data(); }
  // The search stops at size, so a terminator written into the guard bytes still counts as
  // missing.
  std::string Text() const {
    const void *end = std::memchr(bytes.data(), '\0', size);
    return end == nullptr ? std::string("<unterminated>")
                          : std::string(bytes.data(), static_cast<const char *>(end));
  }
  bool GuardIntact() const {
    for (size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) {
        return false;
      }
    }
    return true;
  }
  size_t size;
  std::vector<char> bytes;
};

TEST_F(Getters, LongTextsAreCutToTheirBuffers) {
  // Length 0 also shows that an empty name and type can be registered and read back.
  for (size_t length : {0, 1, 63, 64, 127, 128, 300}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::string type(length, 't');
    PeripheralId id = Add(name, "LPT1", type);
    ASSERT_NE(id, 0u) << DBLastError();

    GuardedBuffer nameBuffer(DB_NAME_SIZE);
    EXPECT_EQ(DBGetName(id, nameBuffer.data()), 1u);
    EXPECT_EQ(nameBuffer.Text(), name.substr(0, DB_NAME_SIZE - 1));
    EXPECT_TRUE(nameBuffer.GuardIntact());

    GuardedBuffer typeBuffer(DB_CONNECTION_TYPE_SIZE);
    EXPECT_EQ(DBGetConnectionType(id, typeBuffer.data()), 1u);
    EXPECT_EQ(typeBuffer.Text(), type.substr(0, DB_CONNECTION_TYPE_SIZE - 1));
    EXPECT_TRUE(typeBuffer.GuardIntact());
  }
}

TEST_F(Getters, LocalPortHonoursTheSizeGiven) {
  struct Case {
    size_t portLength;
    uint32_t size;
  };
  // With size 32, ports of 31 and 32 bytes both give 31 characters and a returned size of 32: the
  // first fits exactly, the second loses a byte. A size of 1 leaves room for the terminator alone.
  const Case cases[] = {{4, 32}, {31, 32}, {32, 32},   {300, 32}, {4, 5},
                        {4, 4},  {4, 1},   {300, 300}, {300, 301}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.portLength << " bytes into " << c.size);
    const std::string port(c.portLength, 'p');
    PeripheralId id = Add("Model " + std::to_string(c.portLength), port);
    ASSERT_NE(id, 0u) << DBLastError();
    GuardedBuffer buffer(c.size);
    uint32_t size = c.size;
    EXPECT_EQ(DBGetLocalPort(id, buffer.data(), &size), 1u);
    std::string expected = port.substr(0, c.size - 1);
    EXPECT_EQ(buffer.Text(), expected);
    // The size goes in as capacity and comes out as the bytes used, terminator included.
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_TRUE(buffer.GuardIntact());
  }
}

TEST_F(Getters, UnknownIdentifiersGiveEmptyTexts) {
  PeripheralId known = Add("Model A");
  // The newest identifier plus one has not been given out yet; the other two are the ends of the
  // 32-bit range.
  for (PeripheralId id : {0u, known + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    GuardedBuffer name(DB_NAME_SIZE), type(DB_CONNECTION_TYPE_SIZE), port(DB_LOCAL_PORT_SIZE);
    uint32_t size = DB_LOCAL_PORT_SIZE;
    EXPECT_EQ(DBGetName(id, name.data()), 0u);
    EXPECT_EQ(DBGetConnectionType(id, type.data()), 0u);
    EXPECT_EQ(DBGetLocalPort(id, port.data(), &size), 0u);
    EXPECT_EQ(name.Text(), "");
    EXPECT_EQ(type.Text(), "");
    EXPECT_EQ(port.Text(), "");
    // An unknown identifier still writes a terminator, and the size counts it.
    EXPECT_EQ(size, 1u);
  }
}

TEST_F(Getters, NullOrEmptyBuffersAreLeftAlone) {
  PeripheralId id = Add("Model A");
  EXPECT_EQ(DBGetName(id, nullptr), 0u);
  EXPECT_EQ(DBGetConnectionType(id, nullptr), 0u);

  // With no usable bytes the buffer is all guard, so even a lone terminator would show.
  GuardedBuffer buffer(0);
  uint32_t size = 0;
  EXPECT_EQ(DBGetLocalPort(id, buffer.data(), &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(buffer.GuardIntact());
  EXPECT_EQ(DBGetLocalPort(id, buffer.data(), nullptr), 0u);
  EXPECT_TRUE(buffer.GuardIntact());
  size = 32;
  EXPECT_EQ(DBGetLocalPort(id, nullptr, &size), 0u);
  // A null buffer leaves the size as it was, whereas an unknown identifier sets it to 1.
  EXPECT_EQ(size, 32u);
}

}  // namespace
}  // namespace tandril::peridb_test
