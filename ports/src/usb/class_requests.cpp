/*
 * Builds the printer class's control requests and turns the replies into values callers can use.
 * The three request functions send through Control, which passes libusb's result back, so a
 * negative number means failure at every level. The device ID path goes on from there: the raw
 * reply is decoded by DecodeUsbDeviceIdReply, which asks TextEnd where the text stops. Nothing is
 * kept between calls; the caller supplies the open handle and the buffer for the text.
 */
#include "usb/class_requests.h"

#include <algorithm>
#include <array>

#include "ports/port_lines.h"

namespace tandril::posix {
namespace {

constexpr std::uint8_t kGetDeviceId = 0;
constexpr std::uint8_t kGetPortStatus = 1;
constexpr std::uint8_t kSoftReset = 2;

// bmRequestType: direction (bit 7), class type (bits 5-6), recipient (bits 0-4).
constexpr std::uint8_t kClassInterfaceIn = 0xa1;
constexpr std::uint8_t kClassInterfaceOut = 0x21;
constexpr std::uint8_t kClassOtherOut = 0x23;

constexpr std::size_t kLengthBytes = 2;
constexpr unsigned char kControlEndpoint = 0;

// One class request; a stall is cleared on the control endpoint before the caller goes on,
// so the next request does not meet it.
int Control(const UsbCalls &usb, libusb_device_handle *handle, std::uint8_t type,
            std::uint8_t request, std::uint16_t value, std::uint16_t index,
            std::span<std::uint8_t> data) {
  const int result =
      usb.controlTransfer(handle, type, request, value, index, data.data(),
                          static_cast<std::uint16_t>(data.size()), kClassRequestTimeoutMs);
  // The transfer's own result is returned whether or not the clearing works, so callers still see
  // the stall as a failure and can try their other form.
  if (result == LIBUSB_ERROR_PIPE) {
    static_cast<void>(usb.clearHalt(handle, kControlEndpoint));
  }
  return result;
}

// Returns an end offset counted from the start of the reply, length bytes included. Whole-reply
// matches in either order are tried before any shorter length. For a 100-byte reply starting 0x64
// 0x00, big-endian gives 25600 and little-endian 100, so the end is 100.
std::size_t TextEnd(std::size_t size, std::size_t bigEndian, std::size_t littleEndian) {
  const auto wholeReply = [size](std::size_t length) {
    return length == size || length + kLengthBytes == size;
  };
  if (wholeReply(bigEndian) || wholeReply(littleEndian)) {
    return size;
  }
  // A length under 2 would end the text before it starts and give the caller a backwards range, so
  // it is passed over.
  if (bigEndian >= kLengthBytes && bigEndian < size) {
    return bigEndian;
  }
  if (littleEndian >= kLengthBytes && littleEndian < size) {
    return littleEndian;
  }
  return size;
}

}  // namespace

std::size_t DecodeUsbDeviceIdReply(std::span<const std::uint8_t> reply, std::span<char> text) {
  if (reply.size() <= kLengthBytes) {
    return 0;
  }
  const std::size_t bigEndian = std::size_t{reply[0]} << 8 | reply[1];
  const std::size_t littleEndian = std::size_t{reply[1]} << 8 | reply[0];
  const std::size_t end = TextEnd(reply.size(), bigEndian, littleEndian);
  const auto first = reply.begin() + static_cast<std::ptrdiff_t>(kLengthBytes);
  const auto last =
      std::find(first, reply.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
  const std::size_t stored = std::min(static_cast<std::size_t>(last - first), text.size());
  std::transform(first, first + static_cast<std::ptrdiff_t>(stored), text.begin(),
                 [](std::uint8_t byte) { return static_cast<char>(byte); });
  return stored;
}

DeviceIdReply RequestUsbDeviceId(const UsbCalls &usb, libusb_device_handle *handle,
                                 const PrinterInterface &printer, std::uint8_t configIndex,
                                 std::span<char> text) {
  // Interface 1, setting 0 gives 0x0100 here and 0x0001 in the low-byte form.
  const std::uint16_t classForm =
      static_cast<std::uint16_t>(printer.interfaceNumber << 8 | printer.altSetting);
  const std::uint16_t lowByteForm = printer.interfaceNumber;
  std::array<std::uint8_t, kUsbDeviceIdMax> reply{};
  DeviceIdReply answer{false, 0};
  // Interface 0, setting 0: both forms are the same request, asked once.
  const int forms = classForm == lowByteForm ? 1 : 2;
  for (int form = 0; form < forms; ++form) {
    const std::uint16_t index = form == 0 ? classForm : lowByteForm;
    const int got = Control(usb, handle, kClassInterfaceIn, kGetDeviceId, configIndex, index,
                            std::span(reply).first(reply.size() - 1));
    if (got < 0) {
      continue;
    }
    const std::size_t size = std::min(static_cast<std::size_t>(got), reply.size());
    // Stays true once a request has succeeded, even if the text is empty and the second form then
    // fails: the caller sees ok with a count of 0.
    answer.ok = true;
    answer.count =
        static_cast<std::uint32_t>(DecodeUsbDeviceIdReply(std::span(reply).first(size), text));
    if (answer.count > 0) {
      break;
    }
  }
  return answer;
}

PortLines RequestUsbPortStatus(const UsbCalls &usb, libusb_device_handle *handle,
                               const PrinterInterface &printer) {
  std::array<std::uint8_t, 1> status{};
  const int got =
      Control(usb, handle, kClassInterfaceIn, kGetPortStatus, 0, printer.interfaceNumber, status);
  // An empty reply counts as a failure too, since status[0] would then be just the initial zero.
  if (got != 1) {
    return {};
  }
  return DecodePortStatus(status[0], false);
}

bool RequestUsbSoftReset(const UsbCalls &usb, libusb_device_handle *handle,
                         const PrinterInterface &printer) {
  for (const std::uint8_t type : {kClassOtherOut, kClassInterfaceOut}) {
    // The request carries no data, so success is a result of 0, not a positive count.
    if (Control(usb, handle, type, kSoftReset, 0, printer.interfaceNumber, {}) >= 0) {
      return true;
    }
  }
  return false;
}

}  // namespace tandril::posix
