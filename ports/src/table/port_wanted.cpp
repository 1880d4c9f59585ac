#include "ports/port_wanted.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

#include "ports/table_layout.h"
#include "table/table_object.h"

namespace tandril::posix {
namespace {

// A job marks again at each of its retries, so one that misses the lock loses little.
constexpr unsigned kMarkLockWaitMs = 100;
// Above any pid the kernel hands out (pid_max is at most 2^22).
constexpr std::uint32_t kMaxPid = 1u << 22;

constexpr std::size_t MarkOffset(int index) {
  return offsetof(SharedTable, ports) + static_cast<std::size_t>(index) * sizeof(SlotRecord) +
         offsetof(SlotRecord, wantedBy);
}

bool ValidIndex(int index) {
  return index >= 0 && index < kPortCount;
}

UniqueFd OpenNamed(bool writable) {
  std::optional<std::string> name;
  try {
    name = SharedTableName();
  } catch (...) {
    return {};
  }
  return name ? OpenExistingTableObject(*name, writable) : UniqueFd{};
}

bool HeaderReadsOurs(int fd) {
  SharedTableHeader header{};
  return ReadTableBytes(fd, &header, sizeof header, 0) && HeaderIsOurs(header);
}

// Under the object's lock: sets the mark to `to` when it reads `from` (any value when `from`
// is empty).
bool SwapMark(int index, std::optional<std::uint32_t> from, std::uint32_t to) {
  if (!ValidIndex(index)) {
    return false;
  }
  const UniqueFd fd = OpenNamed(true);
  if (!fd.valid() || !LockTableObject(fd.get(), kMarkLockWaitMs)) {
    return false;
  }
  std::uint32_t mark = 0;
  bool done =
      HeaderReadsOurs(fd.get()) && ReadTableBytes(fd.get(), &mark, sizeof mark, MarkOffset(index));
  if (done && (!from || mark == *from) && mark != to) {
    done = WriteTableBytes(fd.get(), &to, sizeof to, MarkOffset(index));
  }
  UnlockTableObject(fd.get());
  return done;
}

}  // namespace

bool MarkPortWanted(int index) {
  return SwapMark(index, std::nullopt, static_cast<std::uint32_t>(getpid()));
}

void UnmarkPortWanted(int index) {
  (void)SwapMark(index, static_cast<std::uint32_t>(getpid()), 0);
}

WantedMarkReader::WantedMarkReader() : fd_(OpenNamed(false)) {
  if (fd_.valid() && !HeaderReadsOurs(fd_.get())) {
    fd_.reset();
  }
}

std::uint32_t WantedMarkReader::Read(int index) const {
  std::uint32_t mark = 0;
  if (!fd_.valid() || !ValidIndex(index) ||
      !ReadTableBytes(fd_.get(), &mark, sizeof mark, MarkOffset(index))) {
    return 0;
  }
  return mark;
}

bool MarkerRunning(std::uint32_t pid) {
  // Checked first: kill() takes 0 and negative pids for whole process groups.
  if (pid == 0 || pid > kMaxPid) {
    return false;
  }
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool WantedMarks::Heed(int index, std::uint32_t mark, std::uint32_t self, bool running,
                       std::uint64_t nowMs) {
  if (!ValidIndex(index)) {
    return false;
  }
  if (mark != seen_[index]) {
    seen_[index] = mark;
    since_[index] = nowMs;
  }
  return mark != 0 && mark != self && running && nowMs - since_[index] < kStaleMarkMs;
}

}  // namespace tandril::posix
