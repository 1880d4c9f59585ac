/*
 * Carries one printer interface from open through transfers to close, with all state in
 * UsbPrinterHandle. OpenUsbPrinter fills the handle only once the interface is claimed and its
 * alternate setting chosen, and undoes its earlier steps on failure. Reads and writes pass the
 * stored endpoints, leftover bytes and size cap to the bulk functions. CloseUsbPrinter undoes the
 * open and empties the handle, so closing twice does nothing more.
 */
#include "usb/usb_printer.h"

#include "usb/class_requests.h"

namespace tandril::posix {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;

UsbOpenStatus FromLibusb(int error) {
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return UsbOpenStatus::kNoDevice;
    case LIBUSB_ERROR_ACCESS:
      return UsbOpenStatus::kNoAccess;
    case LIBUSB_ERROR_BUSY:
      return UsbOpenStatus::kClaimed;
    default:
      return UsbOpenStatus::kFailed;
  }
}

}  // namespace

UsbOpenStatus OpenUsbPrinter(const UsbCalls &usb, libusb_device *device,
                             const PrinterInterface &printer, const UsbQuirks &quirks,
                             UsbPrinterHandle &out) {
  // This also clears the context, configIndex and madeDeviceId, so a caller sets those after this
  // call, not before.
  out = UsbPrinterHandle{};
  // Endpoint 0 is the USB control endpoint, so here the value can stand for "no bulk OUT
  // endpoint".
  if (printer.outEndpoint == 0) {
    return UsbOpenStatus::kNoDevice;
  }
  libusb_device_handle *handle = nullptr;
  if (const int opened = usb.open(device, &handle); opened != LIBUSB_SUCCESS) {
    return FromLibusb(opened);
  }
  // Claiming would fail too, but only this says that a kernel driver, not a program, has it.
  const int active = usb.kernelDriverActive(handle, printer.interfaceNumber);
  // libusb answers 1 for a bound driver, 0 for none and a negative code for an error.
  if (active != 0) {
    usb.close(handle);
    return active == 1 ? UsbOpenStatus::kKernelDriver : FromLibusb(active);
  }
  if (const int claimed = usb.claimInterface(handle, printer.interfaceNumber);
      claimed != LIBUSB_SUCCESS) {
    usb.close(handle);
    return FromLibusb(claimed);
  }
  // libusb wants the interface claimed before its alternate setting is changed, so a failure here
  // has a claim to release as well.
  if (printer.altSetting != 0) {
    const int set = usb.setInterfaceAltSetting(handle, printer.interfaceNumber, printer.altSetting);
    if (set != LIBUSB_SUCCESS) {
      static_cast<void>(usb.releaseInterface(handle, printer.interfaceNumber));
      usb.close(handle);
      return FromLibusb(set);
    }
  }
  // Only the address is kept: the table of calls must outlive the handle.
  out.usb = &usb;
  out.handle = handle;
  out.printer = printer;
  out.quirks = quirks;
  if (quirks.softReset) {
    // A printer that refuses the reset still prints; the reset only clears what an earlier
    // job left in it.
    static_cast<void>(RequestUsbSoftReset(usb, handle, printer));
  }
  return UsbOpenStatus::kOk;
}

void CloseUsbPrinter(UsbPrinterHandle &printer, UsbSleep sleep) {
  // A context can be set without an open device; it still has to be ended, and `usb` must be set
  // for that.
  if (printer.handle == nullptr) {
    if (printer.context != nullptr) {
      printer.usb->exit(printer.context);
    }
    printer = UsbPrinterHandle{};
    return;
  }
  const UsbCalls &usb = *printer.usb;
  if (printer.quirks.delayClose) {
    sleep(std::uint64_t{kDelayCloseMs} * kNsPerMs);
  }
  const int interfaceNumber = printer.printer.interfaceNumber;
  // The order matters: the kernel can bind a driver only once the claim is gone, asking it needs
  // the handle still open, and libusb wants devices closed before their context ends.
  static_cast<void>(usb.releaseInterface(printer.handle, interfaceNumber));
  if (!printer.quirks.noReattach) {
    // Asks the kernel to probe the released interface: usblp, when loaded, takes it. It
    // fails harmlessly when no driver wants it.
    static_cast<void>(usb.attachKernelDriver(printer.handle, interfaceNumber));
  }
  usb.close(printer.handle);
  if (printer.context != nullptr) {
    usb.exit(printer.context);
  }
  printer = UsbPrinterHandle{};
}

ports::Transfer ReadUsbPrinter(UsbPrinterHandle &printer, std::span<std::byte> buffer,
                               const Deadline &deadline, std::uint32_t intervalMs, UsbSleep sleep) {
  if (printer.handle == nullptr) {
    return {ports::TransferStatus::kFailed, 0};
  }
  return UsbBulkRead(*printer.usb, printer.handle, printer.printer.inEndpoint, printer.pending,
                     buffer, deadline, intervalMs, sleep);
}

ports::Transfer WriteUsbPrinter(UsbPrinterHandle &printer, std::span<const std::byte> bytes,
                                const Deadline &deadline) {
  if (printer.handle == nullptr) {
    return {ports::TransferStatus::kFailed, 0};
  }
  return UsbBulkWrite(*printer.usb, printer.handle, printer.printer.outEndpoint, bytes,
                      printer.quirks.writeSizeCap, deadline);
}

}  // namespace tandril::posix
