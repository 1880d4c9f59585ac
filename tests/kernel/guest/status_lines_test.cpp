// The printer drivers' status lines (LPGETSTATUS) as the platform reads and decodes them and
// tandril status shows them: a USB printer reporting its port status through the printer
// class (usblp's GET_PORT_STATUS), and the parallel port's printer driving PError (lp reads
// the status register). The USB printer does not answer the PJL query here, so status
// fails, with the lines in its one line. The parallel printer is not sent a query (the run
// checks every byte it receives): a channel held on it records the lines in the shared
// table at its open, and tandril ports shows them.
//
// Runs after the two-printer tests, on a controller they leave free.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <linux/usb/g_printer.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "guest_world.h"
#include "ports/port_lines.h"
#include "support/cli_run.h"
#include "usb_gadget.h"

namespace tandril::kerneltest {
namespace {

constexpr const char *kLpNode = "/dev/lp0";  // the simulated printer's port

// The parport lp0 is on, as the parport bus lists it.
std::string PrinterParport() {
  for (int n = 0; n < 4; ++n) {
    struct stat info {};
    const std::string port = "parport" + std::to_string(n);
    if (stat(("/sys/bus/parport/devices/" + port + "/lp.0").c_str(), &info) == 0) {
      return "/dev/" + port;
    }
  }
  return {};
}

// The simulated printer's paper switch (see the peripheral): three writes of the data lines
// through ppdev, while lp is not using the port.
bool SetParallelPaperOut(bool out, std::string &error) {
  const std::string node = PrinterParport();
  const UniqueFd fd(open(node.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid() || ioctl(fd.get(), PPCLAIM) != 0) {
    error = "cannot claim " + node;
    return false;
  }
  bool written = true;
  for (const char c : std::string("PE") + (out ? '1' : '0')) {
    unsigned char data = static_cast<unsigned char>(c);
    written = written && ioctl(fd.get(), PPWDATA, &data) == 0;
  }
  written = ioctl(fd.get(), PPRELEASE) == 0 && written;
  if (!written) {
    error = "cannot write the data lines of " + node;
  }
  return written;
}

using clitest::Describe;
using clitest::RunCli;
using ::testing::HasSubstr;

tandril::PortLines LinesOf(const std::string &node) {
  const UniqueFd fd(open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return fd.valid() ? posix::ReadPortLinesOn(fd.get()) : tandril::PortLines{};
}

TEST(StatusLinesTest, PaperOutOfflineAndErrorReadAsThePrinterReportsThem) {
  // A printer of its own on the controller the two-printer tests left free: the fourth
  // printer function made, so its side is g_printer3.
  UsbPrinterGadget usb("MFG:ZQ;MDL:ZQ Heron;CMD:PJL;CLS:PRINTER;SN:TDS0004;",
                       {"tandril-status", 1, "/dev/g_printer3", "TDS0004"});
  ASSERT_TRUE(usb.ok()) << usb.error();
  const std::string usbNode = usb.HostNode();
  // LPT1 named by this printer's serial number, and registered.
  const clitest::CliRun mapped = RunCli({"config", "port", "LPT1", "printer:SN:TDS0004"});
  ASSERT_EQ(mapped.exit, 0) << Describe(mapped);
  const std::vector<PeripheralId> onUsb = Enumerate("LPT1", 1);
  ASSERT_EQ(onUsb.size(), 1u);
  const std::string usbId = std::to_string(onUsb[0]);
  const std::vector<PeripheralId> onLp = Enumerate("LPT2", 0);
  ASSERT_FALSE(onLp.empty());
  std::string error;
  struct Case {
    const char *label;
    std::function<bool()> set;
    std::string node;
    tandril::PortLines lines;  // what the platform reads
    std::string id;            // the peripheral tandril status asks; empty: LPT2's channel
    const char *shown;         // the lines as tandril status or tandril ports names them
  };
  const Case cases[] = {
      {"USB: ready",
       [&] { return usb.SetPortStatus(PRINTER_SELECTED | PRINTER_NOT_ERROR); },
       usbNode,
       {true, false, false, false, false},
       usbId,
       "clear"},
      // A printer out of paper reports the error too, as the class's printers do.
      {"USB: paper empty",
       [&] { return usb.SetPortStatus(PRINTER_SELECTED | PRINTER_PAPER_EMPTY); },
       usbNode,
       {true, true, false, true, false},
       usbId,
       "paper out, error"},
      {"USB: offline",
       [&] { return usb.SetPortStatus(PRINTER_NOT_ERROR); },
       usbNode,
       {true, false, true, false, false},
       usbId,
       "offline"},
      {"USB: ready again",
       [&] { return usb.SetPortStatus(PRINTER_SELECTED | PRINTER_NOT_ERROR); },
       usbNode,
       {true, false, false, false, false},
       usbId,
       "clear"},
      {"lp: ready", [] { return true; }, kLpNode, {true, false, false, false, false}, "", "clear"},
      {"lp: PError",
       [&] { return SetParallelPaperOut(true, error); },
       kLpNode,
       {true, true, false, false, false},
       "",
       "paper out"},
      {"lp: paper back",
       [&] { return SetParallelPaperOut(false, error); },
       kLpNode,
       {true, false, false, false, false},
       "",
       "clear"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.set()) << usb.error() << error;
    const tandril::PortLines lines = LinesOf(c.node);
    EXPECT_EQ(lines.available, c.lines.available);
    EXPECT_EQ(lines.paperOut, c.lines.paperOut);
    EXPECT_EQ(lines.offline, c.lines.offline);
    EXPECT_EQ(lines.error, c.lines.error);
    EXPECT_EQ(lines.busy, c.lines.busy);
    if (!c.id.empty()) {
      const clitest::CliRun status = RunCli({"status", c.id, "--timeout", "0.3"});
      EXPECT_EQ(status.exit, 1) << Describe(status);
      EXPECT_THAT(status.err, HasSubstr("(port lines: " + std::string(c.shown) + ")"))
          << Describe(status);
      continue;
    }
    Channel *channel = nullptr;
    ASSERT_EQ(World().module->openChannel(onLp[0], 0, 0, 0, &channel), TRX_OK);
    const clitest::CliRun ports = RunCli({"ports"});
    EXPECT_EQ(World().module->closeChannel(channel), TRX_OK);
    const std::size_t row = ports.out.find("\nLPT2 ");
    ASSERT_NE(row, std::string::npos) << Describe(ports);
    const std::string line = ports.out.substr(row + 1, ports.out.find('\n', row + 1) - row - 1);
    EXPECT_THAT(line, HasSubstr(std::string(c.shown) + " (since ")) << Describe(ports);
  }
  EXPECT_TRUE(usb.Unplug()) << usb.error();
  (void)RunCli({"config", "port", "LPT1", "/dev/usb/lp0"});
}

}  // namespace
}  // namespace tandril::kerneltest
