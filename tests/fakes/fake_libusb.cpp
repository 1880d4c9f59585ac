/*
 * Answers the libusb calls from plain device records held in one process-wide FakeUsb. The address
 * of a FakeUsbDevice serves both as its libusb_device and as its open handle, so a call casts the
 * pointer back, reads the scripted fields and notes what was asked. Counters rise when a context,
 * list or configuration is handed out and fall when it is given back, which lets a test find
 * leaks. A test adds devices, gives FakeUsbCalls() to the driver and calls ResetUsb() between
 * cases. Nothing locks, so calls must not overlap between threads.
 */
#include "fakes/fake_libusb.h"

#include <algorithm>
#include <cstring>

namespace tandril::fake {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;

// Built on first use, so it is ready even for a caller that runs during static initialisation.
FakeUsb &State() {
  static FakeUsb usb;
  return usb;
}

// A configuration descriptor and the arrays it points into, kept until it is freed.
struct ConfigHolder {
  // Callers get the address of this member, so a holder must stay where it was allocated.
  libusb_config_descriptor config{};
  std::vector<libusb_interface> interfaces;
  // Indexed by position in the device's interface list, not by interface number.
  std::vector<std::vector<libusb_interface_descriptor>> alts;
  // Indexed by interface position, then by position of the alternate setting.
  std::vector<std::vector<std::vector<libusb_endpoint_descriptor>>> endpoints;
};

// Keyed by the address the caller holds, so freeing a descriptor finds the holder with all its
// arrays.
std::map<const libusb_config_descriptor *, std::unique_ptr<ConfigHolder>> &Configs() {
  static std::map<const libusb_config_descriptor *, std::unique_ptr<ConfigHolder>> configs;
  return configs;
}

// Valid only for pointers that came from DeviceOf(), and only until the record is destroyed.
FakeUsbDevice &Of(libusb_device *device) {
  return *reinterpret_cast<FakeUsbDevice *>(device);
}

FakeUsbDevice &Of(libusb_device_handle *handle) {
  return *reinterpret_cast<FakeUsbDevice *>(handle);
}

// A scripted error leaves both the context count and the caller's pointer as they were. The
// context is just a non-null token.
int Init(libusb_context **context) {
  FakeUsb &usb = State();
  if (usb.initError != 0) {
    return usb.initError;
  }
  ++usb.openContexts;
  *context = reinterpret_cast<libusb_context *>(&usb);
  return LIBUSB_SUCCESS;
}

void Exit(libusb_context *context) {
  if (context != nullptr) {
    --State().openContexts;
  }
}

// The array has room for every device plus the null end, but absent ones are skipped: three
// devices with one unplugged give two pointers, null at index 2, and a return of 2.
ssize_t GetDeviceList(libusb_context *, libusb_device ***list) {
  FakeUsb &usb = State();
  if (usb.listError != 0) {
    return usb.listError;
  }
  auto *devices = new libusb_device *[usb.devices.size() + 1];
  std::size_t count = 0;
  for (auto &device : usb.devices) {
    if (device->present) {
      devices[count++] = DeviceOf(*device);
    }
  }
  devices[count] = nullptr;
  *list = devices;
  ++usb.openLists;
  return static_cast<ssize_t>(count);
}

// The unreference flag is ignored because FakeUsb owns the devices and keeps no reference counts.
void FreeDeviceList(libusb_device **list, int) {
  if (list != nullptr) {
    --State().openLists;
  }
  delete[] list;
}

int GetDeviceDescriptor(libusb_device *device, libusb_device_descriptor *descriptor) {
  const FakeUsbDevice &fake = Of(device);
  *descriptor = {};
  descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
  descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
  descriptor->idVendor = fake.vendor;
  descriptor->idProduct = fake.product;
  // Indexes 1 and 2 are fixed, so a test that replaces the strings map must keep its maker and
  // model under those keys.
  descriptor->iManufacturer = 1;
  descriptor->iProduct = 2;
  descriptor->iSerialNumber = fake.serialIndex;
  descriptor->bNumConfigurations = 1;
  return LIBUSB_SUCCESS;
}

// Builds the nested descriptors from the inside out: endpoints, then alternate settings, then
// interfaces. Each raw pointer is taken only once the vector behind it is complete.
int GetActiveConfigDescriptor(libusb_device *device, libusb_config_descriptor **config) {
  const FakeUsbDevice &fake = Of(device);
  if (!fake.present) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  auto holder = std::make_unique<ConfigHolder>();
  holder->alts.resize(fake.interfaces.size());
  holder->endpoints.resize(fake.interfaces.size());
  for (std::size_t i = 0; i < fake.interfaces.size(); ++i) {
    const FakeInterface &interface = fake.interfaces[i];
    holder->endpoints[i].resize(interface.alts.size());
    for (std::size_t a = 0; a < interface.alts.size(); ++a) {
      const FakeAltSetting &alt = interface.alts[a];
      for (const FakeEndpoint &e : alt.endpoints) {
        libusb_endpoint_descriptor endpoint{};
        endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
        endpoint.bEndpointAddress = e.address;
        endpoint.bmAttributes = e.attributes;
        endpoint.wMaxPacketSize = e.maxPacket;
        holder->endpoints[i][a].push_back(endpoint);
      }
      libusb_interface_descriptor descriptor{};
      descriptor.bLength = LIBUSB_DT_INTERFACE_SIZE;
      descriptor.bDescriptorType = LIBUSB_DT_INTERFACE;
      descriptor.bInterfaceNumber = interface.number;
      descriptor.bAlternateSetting = alt.altSetting;
      descriptor.bNumEndpoints = static_cast<std::uint8_t>(alt.endpoints.size());
      descriptor.bInterfaceClass = alt.interfaceClass;
      descriptor.bInterfaceSubClass = alt.subclass;
      descriptor.bInterfaceProtocol = alt.protocol;
      // No endpoint may be added to this vector after this point, since growth could move the
      // array and leave the pointer dangling.
      descriptor.endpoint = holder->endpoints[i][a].data();
      holder->alts[i].push_back(descriptor);
    }
    libusb_interface entry{};
    // Taken after the inner loop for the same reason: alts[i] gets no more entries.
    entry.altsetting = holder->alts[i].data();
    entry.num_altsetting = static_cast<int>(holder->alts[i].size());
    holder->interfaces.push_back(entry);
  }
  holder->config.bLength = LIBUSB_DT_CONFIG_SIZE;
  holder->config.bDescriptorType = LIBUSB_DT_CONFIG;
  holder->config.bNumInterfaces = static_cast<std::uint8_t>(holder->interfaces.size());
  holder->config.bConfigurationValue = fake.configValue;
  holder->config.interface = holder->interfaces.data();
  *config = &holder->config;
  // The key is read before the assignment empties holder, and moving the unique_ptr does not move
  // the ConfigHolder, so the address just given out stays good.
  Configs()[&holder->config] = std::move(holder);
  ++State().openConfigs;
  return LIBUSB_SUCCESS;
}

// Erasing the holder frees every nested array at once. A pointer that is not in the map changes
// nothing, the count included.
void FreeConfigDescriptor(libusb_config_descriptor *config) {
  if (config != nullptr && Configs().erase(config) == 1) {
    --State().openConfigs;
  }
}

std::uint8_t GetBusNumber(libusb_device *device) {
  return Of(device).bus;
}

std::uint8_t GetDeviceAddress(libusb_device *device) {
  return Of(device).address;
}

int GetPortNumbers(libusb_device *device, std::uint8_t *ports, int capacity) {
  const FakeUsbDevice &fake = Of(device);
  // All or nothing: three ports with room for two return the overflow error and write nothing.
  if (static_cast<int>(fake.ports.size()) > capacity) {
    return LIBUSB_ERROR_OVERFLOW;
  }
  std::copy(fake.ports.begin(), fake.ports.end(), ports);
  return static_cast<int>(fake.ports.size());
}

// Two opens of one device yield equal handles, so only the opens and closes counts tell them
// apart. A failed open is not counted.
int Open(libusb_device *device, libusb_device_handle **handle) {
  FakeUsbDevice &fake = Of(device);
  if (!fake.present) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  if (fake.openError != 0) {
    return fake.openError;
  }
  ++fake.opens;
  *handle = reinterpret_cast<libusb_device_handle *>(&fake);
  return LIBUSB_SUCCESS;
}

// Works on an unplugged device too, as the record outlives its handles.
void Close(libusb_device_handle *handle) {
  ++Of(handle).closes;
}

int KernelDriverActive(libusb_device_handle *handle, int interfaceNumber) {
  const FakeUsbDevice &fake = Of(handle);
  if (!fake.present) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  const auto held = fake.kernelDriver.find(interfaceNumber);
  // An interface with no entry reads the same as one set to false.
  return held != fake.kernelDriver.end() && held->second ? 1 : 0;
}

int AttachKernelDriver(libusb_device_handle *handle, int interfaceNumber) {
  FakeUsbDevice &fake = Of(handle);
  fake.reattached.push_back(interfaceNumber);
  return LIBUSB_ERROR_NOT_FOUND;  // no kernel driver wants it
}

// A missing device is reported before a busy interface. Only granted claims are recorded.
int ClaimInterface(libusb_device_handle *handle, int interfaceNumber) {
  FakeUsbDevice &fake = Of(handle);
  if (!fake.present) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  const auto kernel = fake.kernelDriver.find(interfaceNumber);
  const auto other = fake.claimedElsewhere.find(interfaceNumber);
  if ((kernel != fake.kernelDriver.end() && kernel->second) ||
      (other != fake.claimedElsewhere.end() && other->second)) {
    return LIBUSB_ERROR_BUSY;
  }
  fake.claims.push_back(interfaceNumber);
  return LIBUSB_SUCCESS;
}

// Not matched against claims; a test compares the two lists itself.
int ReleaseInterface(libusb_device_handle *handle, int interfaceNumber) {
  Of(handle).releases.push_back(interfaceNumber);
  return LIBUSB_SUCCESS;
}

int SetInterfaceAltSetting(libusb_device_handle *handle, int interfaceNumber, int altSetting) {
  Of(handle).altSettings.emplace_back(interfaceNumber, altSetting);
  return LIBUSB_SUCCESS;
}

int ControlTransfer(libusb_device_handle *handle, std::uint8_t requestType, std::uint8_t request,
                    std::uint16_t value, std::uint16_t index, unsigned char *data,
                    std::uint16_t length, unsigned int) {
  FakeUsbDevice &fake = Of(handle);
  const ControlCall call{requestType, request, value, index, length};
  // Recorded before the checks, so a request to an unplugged or stalling device still shows up.
  fake.controls.push_back(call);
  if (!fake.present) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  if (!fake.onControl) {
    return LIBUSB_ERROR_PIPE;
  }
  const int result = fake.onControl(call, std::span<std::uint8_t>(data, length));
  // A count is capped at the room given, while errors pass through because they are negative: 70
  // with length 64 becomes 64, and -9 stays -9.
  return std::min<int>(result, length);
}

// Loss of the device comes first, then the scripted error, then the direction bit of the endpoint.
// The timeout is recorded in every case.
int BulkTransfer(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data,
                 int length, int *transferred, unsigned int timeoutMs) {
  FakeUsbDevice &fake = Of(handle);
  FakeUsb &usb = State();
  *transferred = 0;
  fake.bulkTimeouts.push_back(timeoutMs);
  if (!fake.present) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  if (fake.bulkError != 0) {
    return fake.bulkError;
  }
  // Moves the clock instead of blocking: 250 ms adds 250,000,000 ns. The product is 64-bit, as 32
  // bits would wrap above 4294 ms.
  const auto wait = [&usb, timeoutMs] {
    usb.clockNs += std::uint64_t{timeoutMs} * kNsPerMs;
    return LIBUSB_ERROR_TIMEOUT;
  };
  const auto size = static_cast<std::size_t>(length);
  if ((endpoint & LIBUSB_ENDPOINT_IN) != 0) {
    // With 100 bytes waiting, room for 64 and inPerTransfer 10, this takes 10 and leaves 90. A
    // short read succeeds at once; only an empty one waits.
    std::size_t count = std::min(fake.backchannel.size(), size);
    if (fake.inPerTransfer != 0) {
      count = std::min(count, fake.inPerTransfer);
    }
    if (count == 0) {
      return wait();
    }
    std::memcpy(data, fake.backchannel.data(), count);
    fake.backchannel.erase(0, count);
    *transferred = static_cast<int>(count);
    return LIBUSB_SUCCESS;
  }
  fake.outTransferSizes.push_back(length);
  // With accepts at 100, a first write of 64 succeeds and leaves 36; a second moves 36 and then
  // times out or stalls. The caller must therefore read the count on an error too.
  const std::size_t count = std::min(fake.accepts, size);
  fake.received.append(reinterpret_cast<const char *>(data), count);
  // SIZE_MAX means no limit, so it must not be counted down.
  if (fake.accepts != SIZE_MAX) {
    fake.accepts -= count;
  }
  *transferred = static_cast<int>(count);
  if (count < size) {
    return fake.stallWhenFull ? LIBUSB_ERROR_PIPE : wait();
  }
  return LIBUSB_SUCCESS;
}

// Only recorded: accepts is unchanged, so a full printer stalls again until the test raises it.
int ClearHalt(libusb_device_handle *handle, unsigned char endpoint) {
  Of(handle).clearedHalts.push_back(endpoint);
  return LIBUSB_SUCCESS;
}

int GetStringDescriptorAscii(libusb_device_handle *handle, std::uint8_t index, unsigned char *data,
                             int length) {
  const FakeUsbDevice &fake = Of(handle);
  const auto found = fake.strings.find(index);
  if (!fake.present) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  // The length check also keeps length - 1 below from turning into a huge unsigned size.
  if (found == fake.strings.end() || length <= 0) {
    return LIBUSB_ERROR_PIPE;
  }
  // As libusb: cut to length - 1 and terminated.
  const std::size_t count = std::min(found->second.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(data, found->second.data(), count);
  data[count] = 0;
  // The count leaves out the terminator: "SER0001" into 5 bytes stores "SER0" and returns 4.
  return static_cast<int>(count);
}

}  // namespace

// Each device has its own allocation, so this reference stays valid as more are added, until
// ResetUsb().
FakeUsbDevice &FakeUsb::Add() {
  devices.push_back(std::make_unique<FakeUsbDevice>());
  return *devices.back();
}

FakeUsb &Usb() {
  return State();
}

// Destroys the devices, so their references, pointers and handles must not be used afterwards.
// Clearing Configs() keeps it in step with the zeroed openConfigs.
void ResetUsb() {
  State() = FakeUsb{};
  Configs().clear();
}

// The designated initialisers must follow the member order of posix::UsbCalls, or the table does
// not compile.
const posix::UsbCalls &FakeUsbCalls() {
  static constexpr posix::UsbCalls kCalls{
      .init = Init,
      .exit = Exit,
      .getDeviceList = GetDeviceList,
      .freeDeviceList = FreeDeviceList,
      .getDeviceDescriptor = GetDeviceDescriptor,
      .getActiveConfigDescriptor = GetActiveConfigDescriptor,
      .freeConfigDescriptor = FreeConfigDescriptor,
      .getBusNumber = GetBusNumber,
      .getDeviceAddress = GetDeviceAddress,
      .getPortNumbers = GetPortNumbers,
      .open = Open,
      .close = Close,
      .kernelDriverActive = KernelDriverActive,
      .attachKernelDriver = AttachKernelDriver,
      .claimInterface = ClaimInterface,
      .releaseInterface = ReleaseInterface,
      .setInterfaceAltSetting = SetInterfaceAltSetting,
      .controlTransfer = ControlTransfer,
      .bulkTransfer = BulkTransfer,
      .clearHalt = ClearHalt,
      .getStringDescriptorAscii = GetStringDescriptorAscii,
  };
  return kCalls;
}

libusb_device *DeviceOf(FakeUsbDevice &device) {
  return reinterpret_cast<libusb_device *>(&device);
}

std::uint64_t FakeUsbClock() {
  return State().clockNs;
}

// Returns at once; only the clock moves.
void FakeUsbSleep(std::uint64_t ns) {
  State().clockNs += ns;
}

// The length is written as given and not checked against the text, so a test can send one that
// disagrees. For 0x0123 the first bytes are 01 23, or 23 01 when swapped.
std::vector<std::uint8_t> DeviceIdReply(const std::string &text, std::uint16_t length,
                                        bool swapped) {
  const auto high = static_cast<std::uint8_t>(length >> 8);
  const auto low = static_cast<std::uint8_t>(length & 0xff);
  std::vector<std::uint8_t> reply(2 + text.size());
  reply[0] = swapped ? low : high;
  reply[1] = swapped ? high : low;
  std::transform(text.begin(), text.end(), reply.begin() + 2,
                 [](char c) { return static_cast<std::uint8_t>(c); });
  return reply;
}

}  // namespace tandril::fake
