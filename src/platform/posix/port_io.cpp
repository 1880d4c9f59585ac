// Transfers, the device-ID request and the lines on an open port: each borrows the port from
// the handle table for the call, so a close from another thread meanwhile never lets the
// call reach anything opened since.
#include <algorithm>

#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "ports/driver.h"
#include "ports/shared_table.h"

namespace tandril::platform {
namespace {

IoResult ToSeam(ports::Transfer moved) {
  return {moved.status == ports::TransferStatus::kOk ? IoStatus::kOk : IoStatus::kFailed,
          moved.count};
}

}  // namespace

IoResult ReadPortDevice(PortHandle handle, std::span<std::byte> buffer) {
  const posix::PortLoan loan(handle);
  if (!loan.valid()) {
    return {IoStatus::kFailed, 0};
  }
  return ToSeam(ports::Read(*loan.port, buffer, loan.Source()));
}

IoResult ReadPortDeviceAtLeast(PortHandle handle, std::span<std::byte> buffer,
                               std::uint32_t enough) {
  const posix::PortLoan loan(handle);
  if (!loan.valid()) {
    return {IoStatus::kFailed, 0};
  }
  return ToSeam(ports::ReadAtLeast(*loan.port, buffer, enough, loan.Source()));
}

IoResult WritePortDevice(PortHandle handle, std::span<const std::byte> bytes) {
  const posix::PortLoan loan(handle);
  if (!loan.valid()) {
    return {IoStatus::kFailed, 0};
  }
  return ToSeam(ports::Write(*loan.port, bytes, loan.Source()));
}

DeviceIdReply RequestDeviceId(PortHandle handle, std::span<char> buffer) {
  const posix::PortLoan loan(handle);
  if (!loan.valid()) {
    return {false, 0};
  }
  const DeviceIdReply reply = ports::DeviceId(*loan.port, buffer);
  // Kept beside the port's slot, as an open that failed is (port_device.cpp).
  posix::ProbeRecord answered{};
  answered.state = posix::kProbeAnswered;
  answered.idOk = reply.ok ? 1 : 0;
  answered.idLength =
      reply.ok ? std::min<std::uint32_t>(reply.count, std::uint32_t{kDeviceIdCapacity}) : 0;
  std::copy_n(buffer.data(), std::min<std::size_t>(answered.idLength, buffer.size()),
              answered.deviceId);
  posix::RecordProbe(loan.index, answered);
  return reply;
}

PortLines ReadPortLines(PortHandle handle) {
  const posix::PortLoan loan(handle);
  if (!loan.valid()) {
    return {};
  }
  return ports::Lines(*loan.port);
}

}  // namespace tandril::platform
