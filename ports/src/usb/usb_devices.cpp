/*
 * Finds printers among libusb's devices and collects what identifies them. ListUsbDevices fills a
 * UsbDeviceList, FindUsbPrinters turns it into facts read from descriptors, and ProbeUsbPrinter
 * opens one of those devices for its strings and device ID. The facts hold raw device pointers
 * owned by the list, so the list must outlive any probe that uses them. The list in turn keeps a
 * pointer to the UsbCalls table, which has to live at least as long.
 */
#include "usb/usb_devices.h"

#include <array>
#include <cstdio>

#include "usb/class_requests.h"

namespace tandril::posix {
namespace {

// USB 3 allows seven tiers of hubs below the root.
constexpr int kMaxPortDepth = 7;
constexpr int kStringMax = 256;

// Joins the bus and the port chain: bus 1 with ports 2 and 4 gives "1-2.4". The result is empty
// when there is no chain to name the device by.
std::string UsbPath(const UsbCalls &usb, libusb_device *device, std::uint8_t bus) {
  std::array<std::uint8_t, kMaxPortDepth> ports{};
  const int depth = usb.getPortNumbers(device, ports.data(), static_cast<int>(ports.size()));
  if (depth <= 0) {
    return {};  // a root hub, or a chain libusb cannot give
  }
  std::string path = std::to_string(bus);
  for (int i = 0; i < depth; ++i) {
    path += i == 0 ? '-' : '.';
    path += std::to_string(ports[static_cast<std::size_t>(i)]);
  }
  return path;
}

std::string StringDescriptor(const UsbCalls &usb, libusb_device_handle *handle,
                             std::uint8_t index) {
  // Index 0 is how a USB descriptor says it has no such string, so the device is not asked.
  if (index == 0) {
    return {};
  }
  std::array<unsigned char, kStringMax> text{};
  const int got =
      usb.getStringDescriptorAscii(handle, index, text.data(), static_cast<int>(text.size()));
  if (got <= 0) {
    return {};
  }
  std::string value(reinterpret_cast<const char *>(text.data()),
                    std::min(static_cast<std::size_t>(got), text.size()));
  // A device ID is KEY:value; pairs: the strings must not break them apart.
  for (char &c : value) {
    // Each such byte is swapped for one space, so the string keeps its length. A product named
    // "A;B" becomes "A B" and cannot start a new key in the ID.
    if (c == ';' || c == ':' || c == '\0') {
      c = ' ';
    }
  }
  return value;
}

}  // namespace

UsbDeviceList::~UsbDeviceList() {
  // Null means listing never succeeded, so there is nothing to free. The 1 also drops the list's
  // reference on each device.
  if (devices != nullptr) {
    usb->freeDeviceList(devices, 1);
  }
}

bool ListUsbDevices(const UsbCalls &usb, libusb_context *context, UsbDeviceList &list) {
  libusb_device **devices = nullptr;
  const ssize_t count = usb.getDeviceList(context, &devices);
  if (count < 0) {
    return false;
  }
  // The fields are set only after success; on failure a fresh list stays empty and its destructor
  // does nothing.
  list.usb = &usb;
  list.devices = devices;
  list.count = static_cast<std::size_t>(count);
  return true;
}

std::vector<UsbPrinterFacts> FindUsbPrinters(const UsbDeviceList &list,
                                             std::span<const UsbQuirkEntry> file,
                                             std::span<const UsbQuirkEntry> settings) {
  std::vector<UsbPrinterFacts> printers;
  if (list.devices == nullptr) {
    return printers;
  }
  const UsbCalls &usb = *list.usb;
  for (std::size_t i = 0; i < list.count; ++i) {
    libusb_device *device = list.devices[i];
    libusb_device_descriptor descriptor{};
    if (usb.getDeviceDescriptor(device, &descriptor) != LIBUSB_SUCCESS) {
      continue;
    }
    libusb_config_descriptor *config = nullptr;
    // A device without a readable active configuration, such as an unconfigured one, is skipped
    // and does not end the search.
    if (usb.getActiveConfigDescriptor(device, &config) != LIBUSB_SUCCESS || config == nullptr) {
      continue;
    }
    UsbPrinterFacts facts;
    facts.device = device;
    facts.vendor = descriptor.idVendor;
    facts.product = descriptor.idProduct;
    facts.serialIndex = descriptor.iSerialNumber;
    // Quirks have to be looked up before the interface is picked, because the unidirectional quirk
    // changes which setting wins and whether it keeps its IN endpoint.
    facts.quirks = LookupUsbQuirks(file, settings, facts.vendor, facts.product);
    facts.offer = FindPrinterInterface(*config, facts.quirks.quirks.unidirectional);
    // Configuration value 1 becomes index 0. A value of 0 also gives 0, where subtracting would
    // wrap to 255.
    facts.configIndex = config->bConfigurationValue > 0
                            ? static_cast<std::uint8_t>(config->bConfigurationValue - 1)
                            : 0;
    usb.freeConfigDescriptor(config);
    if (!facts.offer.chosen && !facts.offer.ippOverUsbOnly) {
      continue;
    }
    facts.bus = usb.getBusNumber(device);
    facts.address = usb.getDeviceAddress(device);
    facts.usbPath = UsbPath(usb, device, facts.bus);
    // Callers pick a device by its path, so one without a path could not be named and is left out.
    if (facts.usbPath.empty()) {
      continue;
    }
    printers.push_back(std::move(facts));
  }
  return printers;
}

UsbPrinterProbe ProbeUsbPrinter(const UsbCalls &usb, const UsbPrinterFacts &facts,
                                std::size_t maxDeviceId) {
  UsbPrinterProbe probe;
  if (!facts.offer.chosen) {
    probe.status = UsbOpenStatus::kNoDevice;
    return probe;
  }
  const PrinterInterface &printer = *facts.offer.chosen;
  libusb_device_handle *handle = nullptr;
  if (const int opened = usb.open(facts.device, &handle); opened != LIBUSB_SUCCESS) {
    probe.status = opened == LIBUSB_ERROR_ACCESS ? UsbOpenStatus::kNoAccess
                   : opened == LIBUSB_ERROR_NO_DEVICE || opened == LIBUSB_ERROR_NOT_FOUND
                       ? UsbOpenStatus::kNoDevice
                       : UsbOpenStatus::kFailed;
    return probe;
  }
  probe.opened = true;
  probe.serial = StringDescriptor(usb, handle, facts.serialIndex);
  // The call gives 1 for a bound kernel driver, 0 for none and a negative code when it cannot
  // tell. The last ends as kFailed although the device did open.
  const int active = usb.kernelDriverActive(handle, printer.interfaceNumber);
  if (active == 1) {
    // Its driver (usblp) gives the device ID from its node and sysfs.
    probe.status = UsbOpenStatus::kKernelDriver;
  } else {
    probe.status = active == 0 ? UsbOpenStatus::kOk : UsbOpenStatus::kFailed;
    // This branch needs no printer class request, so it also runs when the driver check failed.
    if (facts.quirks.quirks.noDeviceId) {
      probe.deviceId = DeviceIdFromStrings(usb, facts.device, handle, maxDeviceId);
    } else if (active == 0) {
      // GET_DEVICE_ID in the class's form needs no claim (usbfs lets it through to a
      // printer interface whoever holds it), so a probe never takes the interface from
      // anyone, not even for a moment.
      std::string text(maxDeviceId, '\0');
      const DeviceIdReply reply = RequestUsbDeviceId(usb, handle, printer, facts.configIndex, text);
      // The string was made at full size to serve as the buffer; it is cut to the bytes stored, or
      // to nothing when the request failed.
      text.resize(reply.ok ? reply.count : 0);
      probe.deviceId = std::move(text);
    }
  }
  usb.close(handle);
  return probe;
}

std::string DeviceIdFromStrings(const UsbCalls &usb, libusb_device *device,
                                libusb_device_handle *handle, std::size_t maxDeviceId) {
  libusb_device_descriptor descriptor{};
  if (usb.getDeviceDescriptor(device, &descriptor) != LIBUSB_SUCCESS) {
    return {};
  }
  // Missing manufacturer or product strings leave their keys in place with empty values, as in
  // "MFG:;MDL:X;".
  std::string id = "MFG:" + StringDescriptor(usb, handle, descriptor.iManufacturer) +
                   ";MDL:" + StringDescriptor(usb, handle, descriptor.iProduct) + ";";
  const std::string serial = StringDescriptor(usb, handle, descriptor.iSerialNumber);
  if (!serial.empty()) {
    id += "SN:" + serial + ";";
  }
  // The cut is by bytes and may fall inside a field, so a small limit can leave the last pair
  // without its semicolon.
  id.resize(std::min(id.size(), maxDeviceId));
  return id;
}

std::string UsbDeviceNode(std::uint8_t bus, std::uint8_t address) {
  // The longest result, with both numbers at three digits, is 20 characters and the closing zero,
  // which fits.
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);
  return node;
}

}  // namespace tandril::posix
