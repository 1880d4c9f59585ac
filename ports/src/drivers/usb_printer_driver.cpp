// The usb_printer driver over the USB code in usb/: opening by USB path with the quirks the
// settings and the shipped table give, and the channel's calls on the claimed interface.
#include <unistd.h>

#include <algorithm>

#include "ports/driver.h"
#include "ports/registry_reader.h"
#include "time/deadline.h"
#include "usb/class_requests.h"
#include "usb/usb_driver.h"
#include "usb/usb_printer.h"

namespace tandril::ports {
namespace {

Outcome Refusal(const posix::UsbOpened &opened, const UsbTarget &target) {
  const std::string where = "the USB printer at " + target.usbPath;
  switch (opened.status) {
    case posix::UsbOpenStatus::kOk:
      return {};
    case posix::UsbOpenStatus::kNoDevice:
      return {Reason::kNoDevice, 0, "no USB printer at " + target.usbPath};
    case posix::UsbOpenStatus::kNoAccess:
      return {Reason::kNoPermission, EACCES,
              "this user may not open " + where + " (" + opened.detail + ")"};
    case posix::UsbOpenStatus::kKernelDriver:
    case posix::UsbOpenStatus::kClaimed:
      // Who: "claimed by another program (NAME, pid N)", "held by the kernel driver X".
      return {Reason::kBusy, EBUSY, opened.detail};
    case posix::UsbOpenStatus::kFailed:
      break;
  }
  return {Reason::kFailed, 0,
          "cannot open " + where + (opened.detail.empty() ? "" : ": " + opened.detail)};
}

}  // namespace

UsbPrinter::UsbPrinter() = default;
UsbPrinter::UsbPrinter(std::unique_ptr<posix::UsbPrinterHandle> printer)
    : printer_(std::move(printer)) {}
UsbPrinter::UsbPrinter(UsbPrinter &&other) noexcept = default;
UsbPrinter &UsbPrinter::operator=(UsbPrinter &&other) noexcept {
  if (this != &other) {
    Close(0);
    printer_ = std::move(other.printer_);
  }
  return *this;
}
UsbPrinter::~UsbPrinter() {
  Close(0);
}

Opened UsbPrinter::Open(const UsbTarget &target, Access) {
  std::string text;
  if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
    text.clear();
  }
  const posix::UsbQuirkSources quirks = posix::ReadUsbQuirks(text);
  auto printer = std::make_unique<posix::UsbPrinterHandle>();
  const posix::UsbOpened opened = posix::OpenUsbPath(posix::RealUsbCalls(), quirks, target.usbPath,
                                                     target.interfaceNumber, *printer);
  if (opened.status != posix::UsbOpenStatus::kOk) {
    return {Refusal(opened, target), std::monostate{}};
  }
  return {Outcome{}, UsbPrinter(std::move(printer))};
}

Transfer UsbPrinter::Read(std::span<std::byte> into, TimeoutSource timeouts) {
  if (!printer_) {
    return {TransferStatus::kFailed, 0};
  }
  const Timeouts t = timeouts();
  const posix::Deadline deadline =
      posix::DeadlineAfter(posix::TransferBudgetMs(t.readConstantMs, t.readPerByteMs, into.size()));
  return posix::ReadUsbPrinter(*printer_, into, deadline, t.readIntervalMs);
}

Transfer UsbPrinter::Write(std::span<const std::byte> from, TimeoutSource timeouts) {
  if (!printer_) {
    return {TransferStatus::kFailed, 0};
  }
  const Timeouts t = timeouts();
  const posix::Deadline deadline = posix::DeadlineAfter(
      posix::TransferBudgetMs(t.writeConstantMs, t.writePerByteMs, from.size()));
  return posix::WriteUsbPrinter(*printer_, from, deadline);
}

DeviceIdReply UsbPrinter::DeviceId(std::span<char> buffer) {
  if (!printer_) {
    return {false, 0};
  }
  if (printer_->quirks.noDeviceId) {
    const std::size_t count = std::min(printer_->madeDeviceId.size(), buffer.size());
    std::copy_n(printer_->madeDeviceId.begin(), count, buffer.begin());
    return {count > 0, static_cast<std::uint32_t>(count)};
  }
  return posix::RequestUsbDeviceId(*printer_->usb, printer_->handle, printer_->printer,
                                   printer_->configIndex, buffer);
}

PortLines UsbPrinter::Lines() {
  if (!printer_) {
    return {};
  }
  return posix::RequestUsbPortStatus(*printer_->usb, printer_->handle, printer_->printer);
}

void UsbPrinter::Close(std::uint32_t) {
  // A bulk write returns once the printer took its bytes: nothing is left to drain.
  if (printer_) {
    posix::CloseUsbPrinter(*printer_);
    printer_.reset();
  }
}

void UsbPrinter::Abandon() {
  // In a child of fork(): libusb's state belongs to the parent (its event thread is not
  // here), and the claim is the open file's, which the parent keeps. Forget it, touch
  // nothing.
  if (printer_) {
    printer_->handle = nullptr;
    printer_->context = nullptr;
    printer_.reset();
  }
}

}  // namespace tandril::ports
