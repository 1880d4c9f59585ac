/*
 * Presents the USB survey and the quirk sources as plain strings, free of the posix types.
 * ListUsbPrinters surveys the real devices and translates each result; UsbQuirksIn only parses the
 * quirks and reports where they came from and what was wrong with them.
 */
#include "ports/usb_printers.h"

#include "usb/class_requests.h"
#include "usb/usb_driver.h"

namespace tandril::ports {
namespace {

// The IPP-only flag is tested first, since such a printer has no interface to claim and its status
// tells nothing useful. A device that vanished (kNoDevice) is reported as "failed" too.
std::string StateOf(const posix::UsbPrinterSeen &printer) {
  if (printer.ippOverUsbOnly) {
    return "ipp-over-usb-only";
  }
  switch (printer.status) {
    case posix::UsbOpenStatus::kOk:
      return "free";
    case posix::UsbOpenStatus::kClaimed:
      return "claimed";
    case posix::UsbOpenStatus::kKernelDriver:
      return "kernel-driver";
    case posix::UsbOpenStatus::kNoAccess:
      return "no-access";
    case posix::UsbOpenStatus::kNoDevice:
    case posix::UsbOpenStatus::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

std::vector<UsbPrinterView> ListUsbPrinters(std::string_view registryText) {
  std::vector<UsbPrinterView> views;
  // The parsed quirks are a temporary that may be gone once the loop runs; each UsbPrinterSeen
  // owns its strings and quirks, so nothing refers back to them.
  for (const posix::UsbPrinterSeen &printer : posix::SurveyUsbPrinters(
           posix::RealUsbCalls(), posix::ReadUsbQuirks(registryText), posix::kUsbDeviceIdMax - 1)) {
    UsbPrinterView view;
    view.usbPath = printer.usbPath;
    view.node = printer.node;
    view.id = posix::FormatUsbId(printer.vendor, printer.product);
    view.interfaceNumber = printer.interfaceNumber;
    view.state = StateOf(printer);
    view.holder = printer.holder;
    view.serial = printer.serial;
    view.deviceId = printer.deviceId;
    view.quirks = posix::UsbQuirkNames(printer.quirks.quirks);
    switch (printer.quirks.source) {
      case posix::UsbQuirkSource::kFile:
        view.quirksFrom = "file";
        break;
      case posix::UsbQuirkSource::kSettings:
        view.quirksFrom = "settings";
        break;
      case posix::UsbQuirkSource::kNone:
        break;
    }
    views.push_back(std::move(view));
  }
  return views;
}

UsbQuirksView UsbQuirksIn(std::string_view registryText) {
  const posix::UsbQuirkSources sources = posix::ReadUsbQuirks(registryText);
  UsbQuirksView view;
  view.file = sources.filePath;
  view.fileRead = sources.fileRead;
  for (const posix::UsbQuirkProblem &problem : sources.file.problems) {
    view.problems.push_back(sources.filePath + " line " + std::to_string(problem.line) + ": " +
                            problem.text);
  }
  for (const posix::UsbQuirkProblem &problem : sources.settings.problems) {
    // Settings problems are counted by entry, empty ones included: in "04f9:000d none;;bad" the
    // bad one is entry 3.
    view.problems.push_back("UsbQuirks entry " + std::to_string(problem.line) + ": " +
                            problem.text);
  }
  return view;
}

}  // namespace tandril::ports
