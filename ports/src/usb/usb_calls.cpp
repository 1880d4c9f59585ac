#include "usb/usb_calls.h"

namespace tandril::posix {

const UsbCalls &RealUsbCalls() {
  static constexpr UsbCalls kCalls{
      .init = libusb_init,
      .exit = libusb_exit,
      .getDeviceList = libusb_get_device_list,
      .freeDeviceList = libusb_free_device_list,
      .getDeviceDescriptor = libusb_get_device_descriptor,
      .getActiveConfigDescriptor = libusb_get_active_config_descriptor,
      .freeConfigDescriptor = libusb_free_config_descriptor,
      .getBusNumber = libusb_get_bus_number,
      .getDeviceAddress = libusb_get_device_address,
      .getPortNumbers = libusb_get_port_numbers,
      .open = libusb_open,
      .close = libusb_close,
      .kernelDriverActive = libusb_kernel_driver_active,
      .attachKernelDriver = libusb_attach_kernel_driver,
      .claimInterface = libusb_claim_interface,
      .releaseInterface = libusb_release_interface,
      .setInterfaceAltSetting = libusb_set_interface_alt_setting,
      .controlTransfer = libusb_control_transfer,
      .bulkTransfer = libusb_bulk_transfer,
      .clearHalt = libusb_clear_halt,
      .getStringDescriptorAscii = libusb_get_string_descriptor_ascii,
  };
  return kCalls;
}

}  // namespace tandril::posix
