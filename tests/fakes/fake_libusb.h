// A fake of the libusb calls the USB printer driver makes (posix::UsbCalls): devices built
// from plain records, each with scripted answers to class requests and bulk transfers, a
// clock that moves only when a fake transfer waits out its timeout (or a test says so), and
// a record of every claim, release, stall cleared and byte moved.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "usb/usb_calls.h"

namespace tandril::fake {

struct FakeEndpoint {
  std::uint8_t address = 0;  // 0x80 set: IN
  std::uint8_t attributes = LIBUSB_TRANSFER_TYPE_BULK;
  std::uint16_t maxPacket = 512;
};

struct FakeAltSetting {
  std::uint8_t altSetting = 0;
  std::uint8_t interfaceClass = 7;
  std::uint8_t subclass = 1;
  std::uint8_t protocol = 2;
  std::vector<FakeEndpoint> endpoints{{0x01}, {0x82}};
};

struct FakeInterface {
  std::uint8_t number = 0;
  std::vector<FakeAltSetting> alts{FakeAltSetting{}};
};

struct ControlCall {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t length;
};

struct FakeUsbDevice {
  std::uint16_t vendor = 0x1234;
  std::uint16_t product = 0x5678;
  std::uint8_t serialIndex = 3;
  std::map<std::uint8_t, std::string> strings{{1, "Maker"}, {2, "Model"}, {3, "SER0001"}};
  std::uint8_t bus = 1;
  std::uint8_t address = 2;
  std::vector<std::uint8_t> ports{1};
  std::uint8_t configValue = 1;
  std::vector<FakeInterface> interfaces{FakeInterface{}};

  bool present = true;               // false: every call on it fails with LIBUSB_ERROR_NO_DEVICE
  int openError = 0;                 // a LIBUSB_ERROR_* for open
  std::map<int, bool> kernelDriver;  // interfaces a kernel driver holds
  std::map<int, bool> claimedElsewhere;  // interfaces another program claimed

  // Answers a control transfer: the bytes it stores in `data` (returns their count) or a
  // LIBUSB_ERROR_*. Unset: every request stalls.
  std::function<int(const ControlCall &call, std::span<std::uint8_t> data)> onControl;

  // Bulk IN: what the printer has to send; each transfer takes at most inPerTransfer bytes
  // of it (0: all that fit), and with nothing left waits out its timeout.
  std::string backchannel;
  std::size_t inPerTransfer = 0;
  // Bulk OUT: the printer takes this many bytes more (SIZE_MAX: any), then waits out the
  // timeout, or stalls when stallWhenFull.
  std::size_t accepts = SIZE_MAX;
  bool stallWhenFull = false;
  int bulkError = 0;  // a LIBUSB_ERROR_* every bulk transfer fails with at once

  // What happened.
  std::vector<ControlCall> controls;
  std::vector<int> claims;
  std::vector<int> releases;
  std::vector<int> reattached;
  std::vector<std::pair<int, int>> altSettings;
  std::vector<unsigned char> clearedHalts;
  std::vector<unsigned int> bulkTimeouts;
  std::vector<int> outTransferSizes;
  std::string received;
  int opens = 0;
  int closes = 0;
};

struct FakeUsb {
  std::vector<std::unique_ptr<FakeUsbDevice>> devices;
  std::uint64_t clockNs = 1'000'000'000;
  int initError = 0;     // a LIBUSB_ERROR_* for libusb_init
  int openContexts = 0;  // contexts made and not yet ended
  int listError = 0;     // a LIBUSB_ERROR_* for the device list
  int openConfigs = 0;   // configuration descriptors handed out and not yet freed
  int openLists = 0;

  FakeUsbDevice &Add();
};

// The one fake every call reaches; Reset() empties it.
FakeUsb &Usb();
void ResetUsb();

const posix::UsbCalls &FakeUsbCalls();

// The device a libusb pointer of the fake names.
libusb_device *DeviceOf(FakeUsbDevice &device);

// The fake's clock, as a MonotonicClock, and a sleep that moves it.
std::uint64_t FakeUsbClock();
void FakeUsbSleep(std::uint64_t ns);

// A GET_DEVICE_ID reply: the length (`length`, big-endian unless `swapped`), then `text`.
std::vector<std::uint8_t> DeviceIdReply(const std::string &text, std::uint16_t length,
                                        bool swapped = false);

}  // namespace tandril::fake
