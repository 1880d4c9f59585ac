// Closing a printer connection without losing its last bytes.
#pragma once

#include <cstdint>

namespace tandril::net {

inline constexpr std::uint32_t kCloseDrainMs = 2000;

// Ends the connection on `fd` and closes it, waiting at most `drainMs` for the printer to
// take what is still queued. Our side is shut for writing first (the printer sees the end of
// the job after its last byte); then what the printer still sends is read and dropped until
// it has acknowledged every byte or closed its side. A socket closed with unread bytes
// would answer with a reset, and a reset can make the printer drop data it had not yet
// processed: the last page of the job.
void CloseDrained(int fd, std::uint32_t drainMs = kCloseDrainMs);

}  // namespace tandril::net
