/*
 * Moves bytes over bulk endpoints until the buffer is done, the time is up or the endpoint stalls.
 * UsbBulkRead receives into the pending buffer and lets Drain hand out what fits; the rest waits
 * there for the next read. UsbBulkWrite sends straight from the caller's bytes in capped pieces. A
 * timeout or stall still returns kOk with the bytes moved so far, while other errors return
 * kFailed with that count.
 */
#include "usb/usb_transfer.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tandril::posix {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
// libusb takes transfer lengths as int.
constexpr std::size_t kMaxTransfer = std::numeric_limits<int>::max();

// Hands the caller what `pending` holds, as much as fits.
std::size_t Drain(UsbReadBuffer &pending, std::span<std::byte> out) {
  // `start` never passes `end`. With 512 bytes pending and room for 200, 200 are copied and 312
  // stay for the next call.
  const std::size_t count = std::min(pending.end - pending.start, out.size());
  std::memcpy(out.data(), pending.bytes.data() + pending.start, count);
  pending.start += count;
  return count;
}

// Keeps the count between 0 and what was asked, so the offsets built from it stay inside their
// buffers.
std::size_t Moved(int transferred, std::size_t asked) {
  return transferred <= 0 ? 0 : std::min(static_cast<std::size_t>(transferred), asked);
}

}  // namespace

void UsbSleepNs(std::uint64_t ns) {
  const timespec step = ToTimespec(ns);
  nanosleep(&step, nullptr);
}

unsigned int UsbTimeoutMs(const Deadline &deadline) {
  // Rounds up: 1,500,000 ns becomes 2 ms. The result is at least 1 because libusb reads a timeout
  // of 0 as no limit.
  const std::uint64_t ms = (RemainingNs(deadline) + kNsPerMs - 1) / kNsPerMs;
  return static_cast<unsigned int>(
      std::clamp<std::uint64_t>(ms, 1, std::numeric_limits<unsigned int>::max()));
}

ports::Transfer UsbBulkRead(const UsbCalls &usb, libusb_device_handle *handle,
                            std::uint8_t endpoint, UsbReadBuffer &pending, std::span<std::byte> out,
                            const Deadline &deadline, std::uint32_t intervalMs, UsbSleep sleep) {
  std::size_t moved = Drain(pending, out);
  // Without an IN endpoint nothing can arrive, so the read waits out its deadline and returns just
  // the leftovers, if there were any.
  if (endpoint == 0) {
    // A signal may cut a sleep short: sleep again until the deadline really passed.
    for (std::uint64_t left = RemainingNs(deadline); left > 0; left = RemainingNs(deadline)) {
      sleep(left);
    }
    return {ports::TransferStatus::kOk, static_cast<std::uint32_t>(moved)};
  }
  Deadline until = deadline;
  // `first` allows one transfer even when the deadline has already passed. Reaching the body means
  // Drain emptied `pending`, so it may be overwritten.
  for (bool first = true; moved < out.size() && (first || !Expired(until)); first = false) {
    int transferred = 0;
    const int result =
        usb.bulkTransfer(handle, endpoint, pending.bytes.data(),
                         static_cast<int>(pending.bytes.size()), &transferred, UsbTimeoutMs(until));
    // Counted before the result is looked at, because a transfer that timed out may still have
    // delivered data.
    pending.start = 0;
    pending.end = Moved(transferred, pending.bytes.size());
    moved += Drain(pending, out.subspan(moved));
    // Once data arrives, the wait for more shrinks to the interval, never past the deadline. With
    // 5000 ms and an interval of 50, the first bytes may take 5000 ms, later ones 50 ms each.
    if (pending.end > 0 && intervalMs > 0) {
      const Deadline gap = DeadlineAfter(intervalMs, deadline.clock);
      until = gap.endNs < deadline.endNs ? gap : deadline;
    }
    if (result == LIBUSB_SUCCESS) {
      continue;
    }
    if (result == LIBUSB_ERROR_TIMEOUT) {
      break;
    }
    if (result == LIBUSB_ERROR_PIPE) {
      // A stalled endpoint refuses transfers until its halt is cleared; doing it here lets the
      // next call try again.
      static_cast<void>(usb.clearHalt(handle, endpoint));
      break;
    }
    return {ports::TransferStatus::kFailed, static_cast<std::uint32_t>(moved)};
  }
  return {ports::TransferStatus::kOk, static_cast<std::uint32_t>(moved)};
}

ports::Transfer UsbBulkWrite(const UsbCalls &usb, libusb_device_handle *handle,
                             std::uint8_t endpoint, std::span<const std::byte> bytes,
                             std::uint32_t maxTransfer, const Deadline &deadline) {
  // A cap of 0 leaves only libusb's own limit. With a cap of 4096, 10000 bytes go out as 4096,
  // 4096 and 1808.
  const std::size_t most =
      maxTransfer == 0 ? kMaxTransfer : std::min<std::size_t>(maxTransfer, kMaxTransfer);
  std::size_t moved = 0;
  for (bool first = true; moved < bytes.size() && (first || !Expired(deadline)); first = false) {
    const std::size_t asked = std::min(bytes.size() - moved, most);
    // libusb takes OUT data through a non-const pointer; it only reads it.
    auto *data = reinterpret_cast<unsigned char *>(const_cast<std::byte *>(bytes.data() + moved));
    int transferred = 0;
    const int result = usb.bulkTransfer(handle, endpoint, data, static_cast<int>(asked),
                                        &transferred, UsbTimeoutMs(deadline));
    // Partial progress counts whatever the result, so the next piece, or the caller's retry,
    // starts after the bytes already sent.
    moved += Moved(transferred, asked);
    if (result == LIBUSB_SUCCESS) {
      continue;
    }
    if (result == LIBUSB_ERROR_TIMEOUT) {
      break;
    }
    if (result == LIBUSB_ERROR_PIPE) {
      static_cast<void>(usb.clearHalt(handle, endpoint));
      break;
    }
    return {ports::TransferStatus::kFailed, static_cast<std::uint32_t>(moved)};
  }
  return {ports::TransferStatus::kOk, static_cast<std::uint32_t>(moved)};
}

}  // namespace tandril::posix
