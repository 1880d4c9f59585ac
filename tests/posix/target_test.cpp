// The Ports value parser and the driver set's open: which value is which kind of port,
// what each refusal says, and what an open of each kind answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "ports/driver.h"
#include "ports/target.h"

namespace tandril::ports {
namespace {

TEST(TargetTest, EachFormParsesToItsKind) {
  struct Case {
    // A std::string rather than a char pointer, so that a value can carry a NUL inside it.
    std::string value;
    std::string kind;
    std::string text;  // TargetText of the result
  };
  // The second value needs its length spelled out (8 characters, the NUL, 8 more: 17), since a
  // bare literal would end at the NUL. The expected text shows that whatever follows the NUL is
  // dropped.
  const Case cases[] = {
      {"/dev/usb/lp0", "device node", "/dev/usb/lp0"},
      {std::string("/dev/lp1\0trailing", 17), "device node", "/dev/lp1"},
      {"printer:MFG:ZQ;SN:0001", "printer identity", "printer:MFG:ZQ;SN:0001"},
      {"PRINTER:usb:1-1.4", "printer identity", "PRINTER:usb:1-1.4"},
      {"socket://printer.example", "network printer", "printer.example:9100"},
      {"SOCKET://10.0.0.7:9101", "network printer", "10.0.0.7:9101"},
      {"socket://[::1]:631", "network printer", "[::1]:631"},
      {"socket://[fe80::2]", "network printer", "[fe80::2]:9100"},
  };
  for (const Case &c : cases) {
    const ParsedTarget parsed = ParseTarget(c.value);
    // Stops the whole test at the first refused row, because the kind and text checks below mean
    // nothing without a parsed target.
    ASSERT_TRUE(parsed.outcome.ok()) << c.value << ": " << parsed.outcome.text;
    EXPECT_EQ(TargetKind(parsed.target), c.kind) << c.value;
    EXPECT_EQ(TargetText(parsed.target), c.text) << c.value;
  }
}

TEST(TargetTest, IdentityTermsAndSocketOptionsAreKept) {
  // Blanks around keys and values are trimmed, and the longer keys MODEL and SERN fill the same
  // fields as any other spelling would.
  const ParsedTarget identity = ParseTarget("printer: MFG : ZQ ; MODEL:Marlin;SERN:42;USB:3-2");
  ASSERT_TRUE(identity.outcome.ok()) << identity.outcome.text;
  // std::get throws if the variant holds another kind, so this line checks the kind too. The
  // reference points into the parsed result, which has to outlive it.
  const auto &terms = std::get<IdentityTarget>(identity.target);
  EXPECT_EQ(terms.manufacturer, "ZQ");
  EXPECT_EQ(terms.model, "Marlin");
  EXPECT_EQ(terms.serial, "42");
  EXPECT_EQ(terms.usbPath, "3-2");

  // Each %3B decodes to a semicolon, so MFG:ZQ%3BMDL:Osprey%3B is kept as MFG:ZQ;MDL:Osprey; while
  // the port is cut off before the question mark.
  const ParsedTarget socket = ParseTarget("socket://host-1:9200?id=MFG:ZQ%3BMDL:Osprey%3B");
  ASSERT_TRUE(socket.outcome.ok()) << socket.outcome.text;
  const auto &where = std::get<SocketTarget>(socket.target);
  EXPECT_EQ(where.host, "host-1");
  EXPECT_EQ(where.port, 9200);
  EXPECT_EQ(where.deviceId, "MFG:ZQ;MDL:Osprey;");
}

TEST(TargetTest, EveryMalformedValueIsRefusedWithItsFault) {
  struct Case {
    std::string value;
    std::string fault;  // a piece of the text the refusal gives
  };
  // Several rows sit just past a limit: port 65536 against 65535, and 256 id characters against
  // 255. 99999999999 does not even fit in 32 bits, so the number must not wrap into range. %00 is
  // well-formed hex but still refused, and %0A is refused as a control character just like the raw
  // tab, so escapes are no way round that rule.
  const Case cases[] = {
      {"", "absolute"},
      {"dev/lp0", "absolute"},
      {"usb://1-1", "absolute"},
      {"/" + std::string(5000, 'a'), "longer"},
      {"printer:", "term"},
      {"printer:COLOR:red", "key"},
      {"printer:USB:one", "USB"},
      {"socket://", "no host"},
      {"socket://:9100", "no host"},
      {"socket://host:", "colon"},
      {"socket://host:0", "1 to 65535"},
      {"socket://host:65536", "1 to 65535"},
      {"socket://host:99999999999", "1 to 65535"},
      {"socket://host:91x", "1 to 65535"},
      {"socket://ho st", "host name"},
      {"socket://host/path", "host name"},
      {"socket://[::1", "closing bracket"},
      {"socket://[not-v6]", "IPv6"},
      {"socket://[::1]x", "no port"},
      {"socket://host?color=red", "id="},
      {"socket://host?id=%4", "escape"},
      {"socket://host?id=%00", "escape"},
      {"socket://host?id=", "1 to 255"},
      {"socket://host?id=" + std::string(256, 'x'), "1 to 255"},
      {"socket://host?id=MDL:a%0ACMD:TZN;", "control"},
      {"socket://host?id=MDL:a\tb;", "control"},
  };
  for (const Case &c : cases) {
    const ParsedTarget parsed = ParseTarget(c.value);
    EXPECT_EQ(parsed.outcome.reason, Reason::kBadTarget) << c.value;
    // Every row shares one reason code, so only the text tells the faults apart. Matching a
    // fragment leaves the rest of the wording free to change.
    EXPECT_NE(parsed.outcome.text.find(c.fault), std::string::npos)
        << c.value << ": " << parsed.outcome.text;
  }
}

// An ordinary file in a fresh temporary directory plays the device node, so these tests need no
// printer.
class DriverOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tandril-driver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    node_ = dir_ + "/lp0";
    const int fd = open(node_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Closed at once, so that the fixture holds no descriptor of its own when a test opens the
    // node.
    close(fd);
  }
  void TearDown() override {
    // The file goes first, because rmdir removes only an empty directory.
    unlink(node_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
  std::string node_;
};

TEST_F(DriverOpenTest, EachKindOpensWithItsDriverOrSaysWhyNot) {
  // Stays open across the next attempt, which is what makes that one busy.
  Opened node = Open(NodeTarget{node_}, Access::kChannel);
  ASSERT_TRUE(node.outcome.ok()) << node.outcome.text;
  EXPECT_TRUE(std::holds_alternative<DeviceFile>(node.port));

  // The port is exclusive: a second opener, for a channel or a look, is told it is busy.
  const Opened again = Open(NodeTarget{node_}, Access::kLook);
  EXPECT_EQ(again.outcome.reason, Reason::kBusy);
  EXPECT_NE(again.outcome.error, 0);
  // Close empties the variant as well as ending the hold; the look that follows succeeds only
  // because of that.
  Close(node.port, 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(node.port));
  Opened look = Open(NodeTarget{node_}, Access::kLook);
  EXPECT_TRUE(look.outcome.ok()) << look.outcome.text;
  Abandon(look.port);

  const Opened missing = Open(NodeTarget{dir_ + "/lp9"}, Access::kChannel);
  EXPECT_EQ(missing.outcome.reason, Reason::kNoDevice);
  EXPECT_EQ(missing.outcome.error, ENOENT);
  EXPECT_FALSE(missing.outcome.text.empty());

  // The identity is well formed, yet Open refuses it and leaves the port empty: it has to be given
  // a node or a socket, not a description of a printer.
  const Opened identity =
      Open(IdentityTarget{"printer:MFG:ZQ", "ZQ", "", "", "", ""}, Access::kLook);
  EXPECT_EQ(identity.outcome.reason, Reason::kBadTarget);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(identity.port));
}

// Each call reports failure through its own result type, so a caller may use a port whose open
// failed without testing the variant first.
TEST_F(DriverOpenTest, AnEmptyPortAnswersEveryCallAsFailed) {
  Port none;
  std::byte buffer[4]{};
  EXPECT_EQ(Read(none, buffer, {}).status, TransferStatus::kFailed);
  EXPECT_EQ(Write(none, buffer, {}).status, TransferStatus::kFailed);
  char id[8]{};
  EXPECT_FALSE(DeviceId(none, id).ok);
  EXPECT_FALSE(Lines(none).available);
}

TEST_F(DriverOpenTest, ATransferOnAnOpenNodeMovesItsBytes) {
  Opened opened = Open(NodeTarget{node_}, Access::kChannel);
  ASSERT_TRUE(opened.outcome.ok());
  const std::string text = "@PJL\n";
  const Transfer wrote = Write(opened.port, std::as_bytes(std::span(text.data(), text.size())), {});
  EXPECT_EQ(wrote.status, TransferStatus::kOk);
  EXPECT_EQ(wrote.count, text.size());
  // A plain file is no printer: it has no lines to give.
  EXPECT_FALSE(Lines(opened.port).available);
  Close(opened.port, 0);
  // Zero-filled and longer than the 5 bytes written, so the text read back is still NUL-terminated
  // for the std::string below.
  char back[16]{};
  const int fd = open(node_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The count must be exactly 5, which also shows that neither the write nor the close added bytes
  // of its own.
  EXPECT_EQ(read(fd, back, sizeof back), static_cast<ssize_t>(text.size()));
  close(fd);
  EXPECT_EQ(std::string(back), text);
}

}  // namespace
}  // namespace tandril::ports
