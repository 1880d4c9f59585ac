#include "usb/usb_calls.h"

#include <dlfcn.h>

#include <type_traits>

namespace tandril::posix {
namespace {

// The name Debian's libusb-1.0-0 installs.
constexpr const char *kLibusb = "libusb-1.0.so.0";

// What each call does while libusb is missing: nothing, and "not supported", so the driver
// finds no USB printer (the first call it makes, init, fails).
template <typename F>
struct Missing;
template <typename R, typename... A>
struct Missing<R (*)(A...)> {
  static R Call(A...) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_signed_v<R>) {
      return static_cast<R>(LIBUSB_ERROR_NOT_SUPPORTED);
    } else {
      return R{};
    }
  }
};

// The function `name` of the loaded library, or the stand-in for a missing one.
template <typename F>
F Find(void *library, const char *name) {
  void *symbol = library != nullptr ? dlsym(library, name) : nullptr;
  return symbol != nullptr ? reinterpret_cast<F>(symbol) : &Missing<F>::Call;
}

// libusb is loaded when a USB printer is first looked for (a port named by its printer with
// no kernel driver holding it): no other program or job maps it, nor the udev library it
// pulls in.
UsbCalls Load() {
  void *library = dlopen(kLibusb, RTLD_NOW | RTLD_LOCAL);
#define TANDRIL_USB_CALL(field, name) .field = Find<decltype(&name)>(library, #name)
  return UsbCalls{
      TANDRIL_USB_CALL(init, libusb_init),
      TANDRIL_USB_CALL(exit, libusb_exit),
      TANDRIL_USB_CALL(getDeviceList, libusb_get_device_list),
      TANDRIL_USB_CALL(freeDeviceList, libusb_free_device_list),
      TANDRIL_USB_CALL(getDeviceDescriptor, libusb_get_device_descriptor),
      TANDRIL_USB_CALL(getActiveConfigDescriptor, libusb_get_active_config_descriptor),
      TANDRIL_USB_CALL(freeConfigDescriptor, libusb_free_config_descriptor),
      TANDRIL_USB_CALL(getBusNumber, libusb_get_bus_number),
      TANDRIL_USB_CALL(getDeviceAddress, libusb_get_device_address),
      TANDRIL_USB_CALL(getPortNumbers, libusb_get_port_numbers),
      TANDRIL_USB_CALL(open, libusb_open),
      TANDRIL_USB_CALL(close, libusb_close),
      TANDRIL_USB_CALL(kernelDriverActive, libusb_kernel_driver_active),
      TANDRIL_USB_CALL(attachKernelDriver, libusb_attach_kernel_driver),
      TANDRIL_USB_CALL(claimInterface, libusb_claim_interface),
      TANDRIL_USB_CALL(releaseInterface, libusb_release_interface),
      TANDRIL_USB_CALL(setInterfaceAltSetting, libusb_set_interface_alt_setting),
      TANDRIL_USB_CALL(controlTransfer, libusb_control_transfer),
      TANDRIL_USB_CALL(bulkTransfer, libusb_bulk_transfer),
      TANDRIL_USB_CALL(clearHalt, libusb_clear_halt),
      TANDRIL_USB_CALL(getStringDescriptorAscii, libusb_get_string_descriptor_ascii),
  };
#undef TANDRIL_USB_CALL
}

}  // namespace

const UsbCalls &RealUsbCalls() {
  static const UsbCalls calls = Load();
  return calls;
}

}  // namespace tandril::posix
