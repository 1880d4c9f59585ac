/*
 * Reads a printer port's status byte with an ioctl and turns its bits into PortLines. A request
 * that fails with a retryable errno is repeated up to the try limit; another failure, or running
 * out of tries, yields a default PortLines.
 */
#include "ports/port_lines.h"

#include <errno.h>
#include <sys/ioctl.h>

#include "device/parport_probe.h"
#include "ports/errno_map.h"

// The printer drivers' status request (linux/lp.h); its answer is an int.
#ifndef LPGETSTATUS
#define LPGETSTATUS 0x060b
#endif

namespace tandril::posix {
namespace {

constexpr int kStatusBusyClear = 0x80;
constexpr int kStatusPaperOut = 0x20;
constexpr int kStatusSelected = 0x10;
constexpr int kStatusNoError = 0x08;
constexpr int kInterruptedTries = 3;

}  // namespace

PortLines DecodePortStatus(int status, bool parallel) {
  PortLines lines;
  lines.available = true;
  lines.paperOut = (status & kStatusPaperOut) != 0;
  lines.offline = (status & kStatusSelected) == 0;
  lines.error = (status & kStatusNoError) == 0;
  // This bit is set when the port is not busy: 0x18 gives busy on a parallel port, while a
  // non-parallel one ignores the bit.
  lines.busy = parallel && (status & kStatusBusyClear) == 0;
  return lines;
}

PortLines ReadPortLinesOn(int fd) {
  for (int attempt = 0; attempt < kInterruptedTries; ++attempt) {
    int status = 0;
    if (ioctl(fd, LPGETSTATUS, &status) == 0) {
      return DecodePortStatus(status, IsLpDevice(fd));
    }
    if (TransferFailure(errno) != IoErrno::kRetry) {
      break;
    }
  }
  return {};
}

}  // namespace tandril::posix
