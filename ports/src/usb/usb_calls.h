// The few libusb-1.0 calls the USB printer driver makes, as one table: the driver calls
// libusb only through it, so unit tests and fuzz targets hand it a fake device tree
// (tests/fakes/fake_libusb.h) and the module hands it libusb itself (RealUsbCalls).
//
// Every entry keeps the libusb call's own signature and contract (negative results are
// LIBUSB_ERROR_* codes) and is mandatory. Device and handle pointers are opaque to the
// driver: it only passes them back.
#pragma once

#include <libusb-1.0/libusb.h>

#include <sys/types.h>
#include <cstdint>

namespace tandril::posix {

struct UsbCalls {
  // A context per use: without udevd, libusb's device list would never learn of a device
  // plugged in after its context was made.
  int (*init)(libusb_context **context);
  void (*exit)(libusb_context *context);
  ssize_t (*getDeviceList)(libusb_context *context, libusb_device ***list);
  void (*freeDeviceList)(libusb_device **list, int unrefDevices);
  int (*getDeviceDescriptor)(libusb_device *device, libusb_device_descriptor *descriptor);
  int (*getActiveConfigDescriptor)(libusb_device *device, libusb_config_descriptor **config);
  void (*freeConfigDescriptor)(libusb_config_descriptor *config);
  std::uint8_t (*getBusNumber)(libusb_device *device);
  std::uint8_t (*getDeviceAddress)(libusb_device *device);
  int (*getPortNumbers)(libusb_device *device, std::uint8_t *ports, int capacity);
  int (*open)(libusb_device *device, libusb_device_handle **handle);
  void (*close)(libusb_device_handle *handle);
  int (*kernelDriverActive)(libusb_device_handle *handle, int interfaceNumber);
  int (*attachKernelDriver)(libusb_device_handle *handle, int interfaceNumber);
  int (*claimInterface)(libusb_device_handle *handle, int interfaceNumber);
  int (*releaseInterface)(libusb_device_handle *handle, int interfaceNumber);
  int (*setInterfaceAltSetting)(libusb_device_handle *handle, int interfaceNumber, int altSetting);
  int (*controlTransfer)(libusb_device_handle *handle, std::uint8_t requestType,
                         std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         unsigned char *data, std::uint16_t length, unsigned int timeoutMs);
  int (*bulkTransfer)(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data,
                      int length, int *transferred, unsigned int timeoutMs);
  int (*clearHalt)(libusb_device_handle *handle, unsigned char endpoint);
  int (*getStringDescriptorAscii)(libusb_device_handle *handle, std::uint8_t index,
                                  unsigned char *data, int length);
};

// libusb itself.
[[nodiscard]] const UsbCalls &RealUsbCalls();

}  // namespace tandril::posix
