/*
 * Answers side-channel requests from a snapshot of facts the caller passes in. Serve takes waiting
 * requests off the descriptor one by one and returns when none is left. A drain request that has
 * to wait is remembered in drainPending_, and FinishDrain sends its answer later. Once available_
 * turns false it stays so: fd() then gives -1 and neither method sends anything more.
 */
#include "cups/side_channel.h"

#include <cups/sidechannel.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tandril::cups {
namespace {

// A request is read only once poll says it is there; this bounds the read of its rest.
constexpr double kRequestReadTimeout = 1.0;
// In seconds. The results of the writes are not checked, so an answer that cannot go out in this
// time is dropped and the job goes on.
constexpr double kAnswerTimeout = 1.0;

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

// The channel counts as present until Serve finds otherwise, so a closed descriptor may be
// returned before the first Serve.
int SideChannel::fd() const {
  return available_ ? CUPS_SC_FD : -1;
}

void SideChannel::Serve(const SideChannelFacts &facts) {
  while (available_) {
    pollfd entry{CUPS_SC_FD, POLLIN, 0};
    const int ready = poll(&entry, 1, 0);
    // An interrupted poll says nothing about the channel, so available_ stays set and the next
    // call tries again.
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      return;
    }
    // Not open (run by hand), or the other end is gone: no side channel for this job.
    if (ready < 0 || (entry.revents & POLLNVAL) != 0 || (entry.revents & POLLIN) == 0) {
      available_ = false;
      return;
    }
    cups_sc_command_t command = CUPS_SC_CMD_NONE;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    std::array<char, 2048> data{};
    // Goes in as the buffer's capacity and comes back as the payload's size, so it is set anew for
    // each request.
    int length = static_cast<int>(data.size());
    if (cupsSideChannelRead(&command, &status, data.data(), &length, kRequestReadTimeout) != 0) {
      available_ = false;
      return;
    }
    switch (command) {
      case CUPS_SC_CMD_GET_DEVICE_ID: {
        // An ID longer than 2048 bytes is cut to that size; an empty one is answered as not
        // implemented, without data.
        const int size = static_cast<int>(std::min(facts.deviceId.size(), data.size()));
        cupsSideChannelWrite(command, size > 0 ? CUPS_SC_STATUS_OK : CUPS_SC_STATUS_NOT_IMPLEMENTED,
                             facts.deviceId.data(), size, kAnswerTimeout);
        break;
      }
      case CUPS_SC_CMD_GET_STATE: {
        const char bits = StateBits(facts.reasons);
        cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &bits, 1, kAnswerTimeout);
        break;
      }
      case CUPS_SC_CMD_GET_CONNECTED: {
        // Stays 1 even while kOffline is raised; that reason shows in the GET_STATE answer
        // instead.
        const char connected = 1;
        cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &connected, 1, kAnswerTimeout);
        break;
      }
      case CUPS_SC_CMD_GET_BIDI: {
        const char bidi = CUPS_SC_BIDI_SUPPORTED;
        cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &bidi, 1, kAnswerTimeout);
        break;
      }
      case CUPS_SC_CMD_DRAIN_OUTPUT:
        // Every write the module made is out when it returns: only what this backend still
        // holds can be pending.
        if (facts.outputPending) {
          drainPending_ = true;
        } else {
          cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, nullptr, 0, kAnswerTimeout);
        }
        break;
      // Unknown commands are answered too, so the filter need not wait for its timeout.
      default:
        cupsSideChannelWrite(command, CUPS_SC_STATUS_NOT_IMPLEMENTED, nullptr, 0, kAnswerTimeout);
        break;
    }
  }
}

// Call it once the held output is out; it does not check that itself. Clearing the flag keeps a
// second call from answering twice.
void SideChannel::FinishDrain() {
  if (drainPending_ && available_) {
    cupsSideChannelWrite(CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_OK, nullptr, 0, kAnswerTimeout);
  }
  drainPending_ = false;
}

}  // namespace tandril::cups
