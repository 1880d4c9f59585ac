// The USB printer driver on a device built from the input, through the fake libusb: its
// descriptors (interfaces, alternate settings, endpoints), whether others hold it, and its
// answers to GET_DEVICE_ID and GET_PORT_STATUS. The driver lists it, probes it and opens
// it. Properties: the interface claimed is always a 7/1/1 or 7/1/2 one the device offered,
// never one with an IPP-over-USB setting; the endpoints used are ones that setting has; the
// device ID is bounded text with no zero byte; every claim is released and every open closed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fakes/fake_libusb.h"
#include "recipe.h"
#include "usb/class_requests.h"
#include "usb/usb_devices.h"

namespace {

using tandril::fake::FakeAltSetting;
using tandril::fake::FakeEndpoint;
using tandril::fake::FakeInterface;
using tandril::fake::FakeUsbDevice;
using tandril::fuzz::Recipe;

constexpr std::size_t kMaxDeviceId = 255;

// Names the property that failed before aborting, so a finding says what it broke.
void CheckAt(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "usb_printer: property broken: %s\n", what);
    std::abort();
  }
}
#define Check(holds) CheckAt((holds), #holds)

std::uint8_t Small(Recipe &recipe, std::uint8_t usual, std::uint8_t range) {
  // Mostly the printer class's values, sometimes anything near them.
  return recipe.Flip() ? usual : static_cast<std::uint8_t>(recipe.Below(range));
}

void BuildDevice(Recipe &recipe, FakeUsbDevice &device) {
  device.interfaces.clear();
  for (std::size_t i = recipe.Below(5); i > 0; --i) {
    FakeInterface interface;
    interface.number = static_cast<std::uint8_t>(recipe.Below(6));
    interface.alts.clear();
    for (std::size_t a = recipe.Below(4); a > 0; --a) {
      FakeAltSetting alt;
      alt.altSetting = static_cast<std::uint8_t>(recipe.Below(4));
      alt.interfaceClass = Small(recipe, 7, 10);
      alt.subclass = Small(recipe, 1, 3);
      alt.protocol = static_cast<std::uint8_t>(recipe.Below(6));
      alt.endpoints.clear();
      for (std::size_t e = recipe.Below(5); e > 0; --e) {
        alt.endpoints.push_back(FakeEndpoint{recipe.Next(),
                                             static_cast<std::uint8_t>(recipe.Below(4)),
                                             static_cast<std::uint16_t>(8u << recipe.Below(8))});
      }
      interface.alts.push_back(alt);
    }
    device.interfaces.push_back(interface);
  }
  device.kernelDriver[recipe.Below(6)] = recipe.Below(4) == 0;
  device.claimedElsewhere[recipe.Below(6)] = recipe.Below(4) == 0;
}

// Whether the device offered a printer-class setting that `printer` describes: its
// interface number and setting, a bulk OUT endpoint and (when it has one) a bulk IN one of
// that setting, and a protocol that allows what it does. A malformed device may list one
// setting twice; any of the copies counts.
bool Offered(const FakeUsbDevice &device, const tandril::posix::PrinterInterface &printer);

bool HasEndpoint(const FakeAltSetting &alt, std::uint8_t address);

bool Offered(const FakeUsbDevice &device, const tandril::posix::PrinterInterface &printer) {
  for (const FakeInterface &interface : device.interfaces) {
    for (const FakeAltSetting &alt : interface.alts) {
      if (interface.number != printer.interfaceNumber || alt.altSetting != printer.altSetting ||
          alt.interfaceClass != 7 || alt.subclass != 1 ||
          (alt.protocol != 1 && alt.protocol != 2)) {
        continue;
      }
      const bool out = HasEndpoint(alt, printer.outEndpoint) && (printer.outEndpoint & 0x80) == 0;
      const bool in = printer.inEndpoint == 0 ||
                      (HasEndpoint(alt, printer.inEndpoint) && (printer.inEndpoint & 0x80) != 0);
      const bool protocol = printer.protocol == 1 || (printer.protocol == 2 && alt.protocol == 2);
      if (out && in && protocol) {
        return true;
      }
    }
  }
  return false;
}

bool AnyIppSetting(const FakeUsbDevice &device, std::uint8_t number) {
  for (const FakeInterface &interface : device.interfaces) {
    for (const FakeAltSetting &alt : interface.alts) {
      if (interface.number == number && alt.interfaceClass == 7 && alt.subclass == 1 &&
          alt.protocol == 4) {
        return true;
      }
    }
  }
  return false;
}

bool OffersPrinterSetting(const FakeUsbDevice &device, std::uint8_t number) {
  for (const FakeInterface &interface : device.interfaces) {
    for (const FakeAltSetting &alt : interface.alts) {
      if (interface.number == number && alt.interfaceClass == 7 && alt.subclass == 1 &&
          (alt.protocol == 1 || alt.protocol == 2)) {
        return true;
      }
    }
  }
  return false;
}

bool HasEndpoint(const FakeAltSetting &alt, std::uint8_t address) {
  for (const FakeEndpoint &endpoint : alt.endpoints) {
    if (endpoint.address == address && (endpoint.attributes & 3) == LIBUSB_TRANSFER_TYPE_BULK) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  namespace posix = tandril::posix;
  namespace fake = tandril::fake;
  Recipe recipe({data, size});
  fake::ResetUsb();
  FakeUsbDevice &device = fake::Usb().Add();
  BuildDevice(recipe, device);
  // What the printer answers to class requests: the rest of the input, split by a choice.
  const bool stalls = recipe.Below(8) == 0;
  const std::uint8_t status = recipe.Next();
  std::vector<std::uint8_t> reply;
  while (!recipe.Done()) {
    reply.push_back(recipe.Next());
  }
  device.onControl = [&](const fake::ControlCall &call, std::span<std::uint8_t> out) -> int {
    if (stalls) {
      return LIBUSB_ERROR_PIPE;
    }
    if (call.request == 1) {
      out[0] = status;
      return 1;
    }
    const std::size_t count = std::min(reply.size(), out.size());
    std::copy_n(reply.begin(), count, out.begin());
    return static_cast<int>(count);
  };
  const posix::UsbQuirks quirks{.unidirectional = (status & 1) != 0};
  const std::vector<posix::UsbQuirkEntry> file{{device.vendor, device.product, quirks}};
  {
    posix::UsbDeviceList list;
    Check(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, list));
    for (const posix::UsbPrinterFacts &facts : posix::FindUsbPrinters(list, file, {})) {
      const posix::UsbPrinterProbe probe =
          posix::ProbeUsbPrinter(fake::FakeUsbCalls(), facts, kMaxDeviceId);
      Check(probe.deviceId.size() <= kMaxDeviceId);
      Check(probe.deviceId.find('\0') == std::string::npos);
      if (!facts.offer.chosen) {
        continue;
      }
      const posix::PrinterInterface &printer = *facts.offer.chosen;
      Check(Offered(device, printer));
      Check(!AnyIppSetting(device, printer.interfaceNumber));
      Check(!quirks.unidirectional || printer.inEndpoint == 0);

      posix::UsbPrinterHandle handle;
      if (posix::OpenUsbPrinter(fake::FakeUsbCalls(), facts.device, printer, quirks, handle) ==
          posix::UsbOpenStatus::kOk) {
        const tandril::PortLines lines =
            posix::RequestUsbPortStatus(fake::FakeUsbCalls(), handle.handle, printer);
        Check(!lines.busy);
        Check(!lines.available || lines.paperOut == ((status & 0x20) != 0));
        posix::CloseUsbPrinter(handle, fake::FakeUsbSleep);
      }
    }
  }
  for (const int claimed : device.claims) {
    Check(OffersPrinterSetting(device, static_cast<std::uint8_t>(claimed)));
    Check(!AnyIppSetting(device, static_cast<std::uint8_t>(claimed)));
    Check(device.kernelDriver[claimed] == false && device.claimedElsewhere[claimed] == false);
  }
  Check(device.claims.size() == device.releases.size());
  Check(device.opens == device.closes);
  Check(fake::Usb().openConfigs == 0 && fake::Usb().openLists == 0);
  return 0;
}
