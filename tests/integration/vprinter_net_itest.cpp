// tandril-vprinter --listen: the printer as a network printer's raw port shows it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/eventually.h"
#include "support/vprinter_mount.h"

namespace tandril::testsupport {
namespace {

using namespace std::chrono_literals;

// Connects to the printer; -1 with errno set when it cannot.
UniqueFd Connect(std::uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  if (connect(fd.get(), reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
    return UniqueFd();
  }
  return fd;
}

// What arrives within `wait` (stops early at `enough` bytes or the end of the stream).
std::string Receive(int fd, std::chrono::milliseconds wait, std::size_t enough = 1 << 20) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (out.size() < enough && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) {
      break;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

using testsupport::Eventually;

class NetworkPrinter : public testing::Test {
 protected:
  VPrinterMount vp{VPrinterMount::Access::kOwner, "127.0.0.1:0"};
  void SetUp() override {
    ASSERT_TRUE(vp.ok()) << vp.error();
    ASSERT_NE(vp.listenPort(), 0);
  }
};

TEST_F(NetworkPrinter, AConnectionIsTheDevicesOneHandleAndCarriesPjlBothWays) {
  UniqueFd host = Connect(vp.listenPort());
  ASSERT_TRUE(host.valid());
  const std::string request = "\x1b%-12345X@PJL INFO STATUS\n";
  ASSERT_EQ(send(host.get(), request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(Receive(host.get(), 2s, 60),
            "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"READY\"\r\nONLINE=TRUE\r\n\f");
  EXPECT_EQ(vp.ReadCtl(0, vprinter::CtlFile::kOpen), "1\n");
  // The device file is busy meanwhile, as a port one host holds.
  const UniqueFd device(open(vp.DevicePath(0).c_str(), O_RDWR | O_NONBLOCK));
  EXPECT_FALSE(device.valid());
  EXPECT_EQ(errno, EBUSY);
  host.reset();
  EXPECT_TRUE(Eventually([&] { return vp.ReadCtl(0, vprinter::CtlFile::kOpen) == "0\n"; }));
  EXPECT_EQ(vp.ReadCtl(0, vprinter::CtlFile::kReceived), request);
}

TEST_F(NetworkPrinter, AJobArrivesWholeBeforeTheConnectionEnds) {
  UniqueFd host = Connect(vp.listenPort());
  ASSERT_TRUE(host.valid());
  std::string job(1 << 20, '\0');
  for (std::size_t i = 0; i < job.size(); ++i) {
    job[i] = static_cast<char>(i * 7 % 251);
  }
  std::size_t sent = 0;
  while (sent < job.size()) {
    const ssize_t n = send(host.get(), job.data() + sent, job.size() - sent, 0);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  shutdown(host.get(), SHUT_WR);
  // The printer closes its side once it has read the end of the job.
  EXPECT_EQ(Receive(host.get(), 5s), "");
  EXPECT_TRUE(
      Eventually([&] { return vp.ReadCtl(0, vprinter::CtlFile::kReceivedTotal) == "1048576\n"; }));
  EXPECT_TRUE(vp.ReadCtl(0, vprinter::CtlFile::kReceived) == job);
}

TEST_F(NetworkPrinter, AStalledPrinterStopsReadingAndTakesTheRestLater) {
  ASSERT_TRUE(vp.WriteCtl(0, vprinter::CtlFile::kWriteMode, "stall"));
  UniqueFd host = Connect(vp.listenPort());
  ASSERT_TRUE(host.valid());
  const int flags = fcntl(host.get(), F_GETFL);
  fcntl(host.get(), F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(1 << 16, 'x');
  std::size_t queued = 0;
  for (int i = 0; i < 2000; ++i) {
    const ssize_t n = send(host.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      break;
    }
    queued += static_cast<std::size_t>(n);
  }
  EXPECT_LT(queued, 2000u * chunk.size());  // the buffers filled: nothing is read
  EXPECT_EQ(vp.ReadCtl(0, vprinter::CtlFile::kReceivedTotal), "0\n");
  ASSERT_TRUE(vp.WriteCtl(0, vprinter::CtlFile::kWriteMode, "all"));
  EXPECT_TRUE(Eventually([&] {
    return vp.ReadCtl(0, vprinter::CtlFile::kReceivedTotal) == std::to_string(queued) + "\n";
  }));
}

TEST_F(NetworkPrinter, HangingUpSwitchingOffAndBackOn) {
  UniqueFd host = Connect(vp.listenPort());
  ASSERT_TRUE(host.valid());
  // fail: the printer closes the connection, in order.
  ASSERT_TRUE(vp.WriteCtl(0, vprinter::CtlFile::kWriteMode, "fail"));
  char byte = 0;
  pollfd p{host.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  EXPECT_EQ(recv(host.get(), &byte, 1, 0), 0);
  ASSERT_TRUE(vp.WriteCtl(0, vprinter::CtlFile::kWriteMode, "all"));
  host = Connect(vp.listenPort());
  ASSERT_TRUE(host.valid());
  // Taken by the printer, not only queued by the kernel.
  ASSERT_TRUE(Eventually([&] { return vp.ReadCtl(0, vprinter::CtlFile::kOpen) == "1\n"; }));
  // present 0: the connection is reset, and new ones are refused.
  ASSERT_TRUE(vp.WriteCtl(0, vprinter::CtlFile::kPresent, "0"));
  p = pollfd{host.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  EXPECT_EQ(recv(host.get(), &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_TRUE(
      Eventually([&] { return !Connect(vp.listenPort()).valid() && errno == ECONNREFUSED; }));
  ASSERT_TRUE(vp.WriteCtl(0, vprinter::CtlFile::kPresent, "1"));
  EXPECT_TRUE(Eventually([&] { return Connect(vp.listenPort()).valid(); }));
}

}  // namespace
}  // namespace tandril::testsupport
