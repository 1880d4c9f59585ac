#include "cups/side_channel.h"

#include <algorithm>
#include <span>

#include "cups/backend_io.h"

namespace tandril::cups {
namespace {

// A request is read only when one is there: the job is never held up waiting for one.
constexpr int kRequestWaitMs = 0;
constexpr int kAnswerTimeoutMs = 1000;
// Filters ask with a buffer of 1 or 2 KiB; a longer device ID (the driver gives one as it
// is) is cut to that, rather than be refused as too big.
constexpr std::size_t kDeviceIdAnswerMax = 2048;

void Answer(cups_sc_command_t command, cups_sc_status_t status, std::span<const char> data = {}) {
  (void)WriteSideAnswer(kSideChannelFd, command, status, data, kAnswerTimeoutMs);
}

bool Has(const ReasonSet &set, Reason reason) {
  return set.test(static_cast<std::size_t>(reason));
}

// Offline and online exclude each other, the other bits add up: a jam with low toner gives ONLINE,
// MARKER_LOW and ERROR together.
char StateBits(const ReasonSet &reasons) {
  int bits = Has(reasons, Reason::kOffline) ? CUPS_SC_STATE_OFFLINE : CUPS_SC_STATE_ONLINE;
  if (Has(reasons, Reason::kMediaEmpty)) {
    bits |= CUPS_SC_STATE_MEDIA_EMPTY;
  }
  if (Has(reasons, Reason::kMediaEmptyWarning)) {
    bits |= CUPS_SC_STATE_MEDIA_LOW;
  }
  if (Has(reasons, Reason::kTonerLow)) {
    bits |= CUPS_SC_STATE_MARKER_LOW;
  }
  if (Has(reasons, Reason::kTonerEmpty)) {
    bits |= CUPS_SC_STATE_MARKER_EMPTY;
  }
  if (Has(reasons, Reason::kMediaJam) || Has(reasons, Reason::kDoorOpen) ||
      Has(reasons, Reason::kOther) || Has(reasons, Reason::kOutputFull)) {
    bits |= CUPS_SC_STATE_ERROR;
  }
  return static_cast<char>(bits);
}

}  // namespace

int SideChannel::fd() const {
  return available_ ? kSideChannelFd : -1;
}

void SideChannel::Serve(const SideChannelFacts &facts) {
  while (available_) {
    SideRequest request;
    const SideRead read = ReadSideRequest(kSideChannelFd, buffer_, kRequestWaitMs, &request);
    if (read == SideRead::kNone) {
      return;
    }
    // Not open (run by hand), or the other end is gone: no side channel for this job.
    if (read == SideRead::kClosed) {
      available_ = false;
      return;
    }
    const cups_sc_command_t command = request.command;
    switch (command) {
      case CUPS_SC_CMD_GET_DEVICE_ID:
        Answer(
            command, facts.deviceId.empty() ? CUPS_SC_STATUS_NOT_IMPLEMENTED : CUPS_SC_STATUS_OK,
            std::span(facts.deviceId.data(), std::min(facts.deviceId.size(), kDeviceIdAnswerMax)));
        break;
      case CUPS_SC_CMD_GET_STATE: {
        const char bits = StateBits(facts.reasons);
        Answer(command, CUPS_SC_STATUS_OK, std::span(&bits, 1));
        break;
      }
      case CUPS_SC_CMD_GET_CONNECTED: {
        const char connected = CUPS_SC_CONNECTED;
        Answer(command, CUPS_SC_STATUS_OK, std::span(&connected, 1));
        break;
      }
      case CUPS_SC_CMD_GET_BIDI: {
        const char bidi = CUPS_SC_BIDI_SUPPORTED;
        Answer(command, CUPS_SC_STATUS_OK, std::span(&bidi, 1));
        break;
      }
      case CUPS_SC_CMD_DRAIN_OUTPUT:
        // Every write the module made is out when it returns: only what this backend still
        // holds can be pending.
        if (facts.outputPending) {
          drainPending_ = true;
        } else {
          Answer(command, CUPS_SC_STATUS_OK);
        }
        break;
      default:
        Answer(command, CUPS_SC_STATUS_NOT_IMPLEMENTED);
        break;
    }
  }
}

void SideChannel::FinishDrain() {
  if (drainPending_ && available_) {
    Answer(CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_OK);
  }
  drainPending_ = false;
}

}  // namespace tandril::cups
