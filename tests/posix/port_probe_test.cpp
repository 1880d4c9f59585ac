// The look at a port's device from outside the module.
#include "ports/port_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "posix/posix_test_env.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;

// Whether bytes wait is what the driver says at the probe, and looking takes none of them.
TEST(PortProbeTest, SaysWhetherThePrinterHasBytesWaitingAndLeavesThem) {
  struct Case {
    const char *what;
    std::string_view sent;  // by the printer, before the probe
    bool waiting;
  };
  const Case cases[] = {
      {"nothing sent", "", false},
      {"a status report", "@PJL USTATUS DEVICE\r\nCODE=10001\r\n\f", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PosixTestEnv env;
    const UniqueFd printer(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(printer.valid());
    ASSERT_EQ(grantpt(printer.get()), 0);
    ASSERT_EQ(unlockpt(printer.get()), 0);
    const std::string path = ptsname(printer.get());
    // Held open meanwhile, raw, so that what the printer sends stays as it is.
    const UniqueFd port(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(port.valid());
    termios raw{};
    ASSERT_EQ(tcgetattr(port.get(), &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(port.get(), TCSANOW, &raw), 0);
    ASSERT_EQ(write(printer.get(), c.sent.data(), c.sent.size()),
              static_cast<ssize_t>(c.sent.size()));
    tcdrain(printer.get());
    env.MapPorts({{0, path}});

    const posix::DeviceProbe probe = posix::ProbePortDevice(0);
    ASSERT_TRUE(probe.outcome.ok()) << probe.outcome.text;
    EXPECT_EQ(probe.bytesWaiting, c.waiting);
    std::string left(c.sent.size() + 1, '\0');
    const ssize_t n = c.sent.empty() ? 0 : read(port.get(), left.data(), left.size());
    left.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(left, c.sent);
  }
}

}  // namespace
}  // namespace tandril
