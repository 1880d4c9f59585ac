// Transfers, the device-ID request and the lines on an open port: each borrows the port from
// the handle table for the call, so a close from another thread meanwhile never lets the
// call reach anything opened since.
#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "ports/driver.h"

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
  return ports::DeviceId(*loan.port, buffer);
}

PortLines ReadPortLines(PortHandle handle) {
  const posix::PortLoan loan(handle);
  if (!loan.valid()) {
    return {};
  }
  return ports::Lines(*loan.port);
}

}  // namespace tandril::platform
