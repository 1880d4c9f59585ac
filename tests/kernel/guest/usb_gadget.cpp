#include "usb_gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/usb/g_printer.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace tandril::kerneltest {
namespace {

constexpr const char *kGadgets = "/sys/kernel/config/usb_gadget/";
// Few receive buffers on the printer's side, so a printer that stops reading holds up the
// host after a few kilobytes rather than after the default queue.
constexpr const char *kQueueLength = "2";
constexpr auto kNodeWait = std::chrono::seconds(10);

bool Exists(const char *path) {
  struct stat info {};
  return stat(path, &info) == 0;
}

// Waits until `done` holds, checking every 10 ms, for at most `limit`.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Which kernel refused a configfs change, so that a failure after a kernel update names it.
std::string Refused(const std::string &what, int err) {
  utsname system{};
  const std::string kernel = uname(&system) == 0 ? system.release : "unknown";
  return "kernel " + kernel + " refused to " + what + ": " + std::strerror(err);
}

// The printer function sends pnp_string behind a length field that leaves out the field's
// own two bytes; usblp takes the length as counting them and so drops the text's last two
// bytes. Two padding bytes make the host see exactly the device ID.
std::string Padded(std::string_view deviceId) {
  return std::string(deviceId) + "..";
}

}  // namespace

UsbPrinterGadget::UsbPrinterGadget(std::string_view deviceId, GadgetSlot slot)
    : slot_(std::move(slot)) {
  const std::string gadget = kGadgets + slot_.name;
  const std::string function = gadget + "/functions/printer.lp";
  for (const std::string &dir : {gadget, gadget + "/strings/0x409", gadget + "/configs/c.1",
                                 gadget + "/configs/c.1/strings/0x409", function}) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      error_ = Refused("create " + dir, errno);
      return;
    }
  }
  const bool written =
      WriteAttribute(gadget + "/idVendor", "0x0525") &&
      WriteAttribute(gadget + "/idProduct", "0xa4a8") &&
      WriteAttribute(gadget + "/strings/0x409/manufacturer", "Tandril test rig") &&
      WriteAttribute(gadget + "/strings/0x409/product", "Printer") &&
      WriteAttribute(gadget + "/strings/0x409/serialnumber", slot_.serial) &&
      WriteAttribute(gadget + "/configs/c.1/strings/0x409/configuration", "printer") &&
      WriteAttribute(function + "/q_len", kQueueLength) &&
      WriteAttribute(function + "/pnp_string", Padded(deviceId));
  if (!written || !Link()) {
    return;
  }
  ok_ = Plug(slot_.usblp);
}

UsbPrinterGadget::~UsbPrinterGadget() {
  if (printerFd_ >= 0) {
    close(printerFd_);
  }
}

bool UsbPrinterGadget::WriteAttribute(const std::string &path, std::string_view value) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = Refused("open " + path, errno);
    return false;
  }
  const ssize_t n = write(fd, value.data(), value.size());
  const int err = n < 0 ? errno : EIO;
  close(fd);
  if (n != static_cast<ssize_t>(value.size())) {
    error_ = Refused("write " + path, err);
    return false;
  }
  return true;
}

std::string UsbPrinterGadget::FunctionDir() const {
  return kGadgets + slot_.name + "/functions/printer.lp";
}

std::string UsbPrinterGadget::ConfigLink() const {
  return kGadgets + slot_.name + "/configs/c.1/printer.lp";
}

bool UsbPrinterGadget::Link() {
  if (symlink(FunctionDir().c_str(), ConfigLink().c_str()) != 0 && errno != EEXIST) {
    error_ = Refused("link the printer function into its configuration", errno);
    return false;
  }
  return true;
}

bool UsbPrinterGadget::Unlink() {
  if (unlink(ConfigLink().c_str()) != 0 && errno != ENOENT) {
    error_ = Refused("unlink the printer function from its configuration", errno);
    return false;
  }
  return true;
}

bool UsbPrinterGadget::SetDeviceId(std::string_view deviceId) {
  // Newer kernels (Debian 12's 6.1.197, for one) refuse a new pnp_string with EBUSY while
  // the function is linked into a configuration, bound or not: the host's GET_DEVICE_ID read
  // the string without a lock. So a new ID takes what a printer's firmware update takes: off
  // the bus, the new string, back on, and the host enumerates the printer afresh.
  const bool wasPlugged = plugged_;
  if (wasPlugged && !Unplug()) {
    return false;
  }
  if (!Unlink() || !WriteAttribute(FunctionDir() + "/pnp_string", Padded(deviceId)) || !Link()) {
    return false;
  }
  return !wasPlugged || Plug(slot_.usblp);
}

bool UsbPrinterGadget::OpenPrinterSide() {
  if (printerFd_ >= 0) {
    close(printerFd_);
  }
  printerFd_ = -1;
  const bool opened = WaitUntil(
      [&] {
        printerFd_ = open(slot_.printerNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return printerFd_ >= 0;
      },
      kNodeWait);
  if (!opened) {
    error_ = "cannot open " + slot_.printerNode + ": " + std::strerror(errno);
    return false;
  }
  // The printer function queues its receive buffers at the first poll or read: until then
  // the host's writes stall. A printer takes data as soon as it is plugged in.
  pollfd ready{printerFd_, POLLIN, 0};
  (void)poll(&ready, 1, 0);
  return true;
}

std::string UsbPrinterGadget::Host(bool usbPath) const {
  // usblp's devices hang under the dummy host controller of this printer's bus.
  const std::string controller = "/dummy_hcd." + std::to_string(slot_.controller) + "/";
  DIR *dir = opendir("/sys/class/usbmisc");
  if (dir == nullptr) {
    return {};
  }
  std::string found;
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    char resolved[PATH_MAX];
    if (!name.starts_with("lp") ||
        realpath(("/sys/class/usbmisc/" + name + "/device").c_str(), resolved) == nullptr) {
      continue;
    }
    const std::string device = resolved;
    if (device.find(controller) != std::string::npos) {
      const std::string interface = device.substr(device.rfind('/') + 1);
      found = usbPath ? interface.substr(0, interface.find(':')) : "/dev/usb/" + name;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string UsbPrinterGadget::HostNode() const {
  return Host(false);
}

std::string UsbPrinterGadget::UsbPath() const {
  return Host(true);
}

std::string UsbPrinterGadget::BusPath() const {
  const std::string controller = "/dummy_hcd." + std::to_string(slot_.controller) + "/";
  DIR *dir = opendir("/sys/bus/usb/devices");
  if (dir == nullptr) {
    return {};
  }
  std::string found;
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    char resolved[PATH_MAX];
    // Devices are BUS-PORT...; their interfaces add ":CONFIG.N", root hubs are usbN.
    if (name.find('-') == std::string::npos || name.find(':') != std::string::npos ||
        realpath(("/sys/bus/usb/devices/" + name).c_str(), resolved) == nullptr ||
        std::string(resolved).find(controller) == std::string::npos) {
      continue;
    }
    // Configured once its printer interface is there.
    if (access(("/sys/bus/usb/devices/" + name + "/" + name + ":1.0").c_str(), F_OK) == 0) {
      found = name;
    }
    break;
  }
  closedir(dir);
  return found;
}

bool UsbPrinterGadget::Plug(bool waitForHost) {
  if (!WriteAttribute(kGadgets + slot_.name + "/UDC",
                      "dummy_udc." + std::to_string(slot_.controller))) {
    return false;
  }
  plugged_ = true;
  if (!waitForHost) {
    if (!slot_.usblp && !WaitUntil([this] { return !BusPath().empty(); }, kNodeWait)) {
      error_ = "the host did not configure " + slot_.name + " after it was plugged in";
      return false;
    }
    return OpenPrinterSide();
  }
  const bool hostUp = WaitUntil(
      [this] {
        const std::string node = HostNode();
        const int fd = node.empty() ? -1 : open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          return false;
        }
        close(fd);
        return true;
      },
      kNodeWait);
  if (!hostUp) {
    error_ = "no usblp node appeared after plugging " + slot_.name + " in";
    return false;
  }
  return OpenPrinterSide();
}

bool UsbPrinterGadget::Unplug() {
  // The printer function sets its character device up afresh at the next bind while an
  // open descriptor still holds the old one, and this kernel then corrupts its device list
  // (a panic at the next close): the printer's side lets go first.
  if (printerFd_ >= 0) {
    close(printerFd_);
    printerFd_ = -1;
  }
  const std::string node = HostNode();
  if (!WriteAttribute(kGadgets + slot_.name + "/UDC", "\n")) {
    return false;
  }
  plugged_ = false;
  const bool gone = WaitUntil(
      [this, &node] { return HostNode().empty() && (node.empty() || !Exists(node.c_str())); },
      kNodeWait);
  if (!gone) {
    error_ = node + " stayed after unplugging";
  }
  return gone;
}

std::string UsbPrinterGadget::Receive(std::size_t count, std::chrono::milliseconds quiet) {
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    pollfd watch{printerFd_, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(quiet.count())) <= 0) {
      break;
    }
    const ssize_t n = read(printerFd_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool UsbPrinterGadget::SetPortStatus(unsigned char status) {
  // The printer function takes the status as the request's argument itself.
  if (printerFd_ < 0 ||
      ioctl(printerFd_, GADGET_SET_PRINTER_STATUS, static_cast<unsigned long>(status)) < 0) {
    error_ = "cannot set the printer's status: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

bool UsbPrinterGadget::Send(std::string_view bytes) {
  std::size_t done = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (done < bytes.size() && std::chrono::steady_clock::now() < end) {
    const ssize_t n = write(printerFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd watch{printerFd_, POLLOUT, 0};
      poll(&watch, 1, 50);
    }
  }
  return done == bytes.size();
}

}  // namespace tandril::kerneltest
