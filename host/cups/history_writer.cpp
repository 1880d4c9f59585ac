/*
 * Keeps database writes off the job's thread: Add puts records in a ring and starts a helper when
 * none runs, Run writes them oldest first, and Settle waits for the rest and joins the helper.
 * mutex_ guards the ring, its counts and the flags, but is released during the database call so
 * that Add need not wait for it. Once Settle returns false, the process has to leave through
 * EndNow.
 */
#include "cups/history_writer.h"

#include <cups/backend.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/database.h"
#include "cups/messages.h"

namespace tandril::cups {

void EndNow(int code) {
  std::fflush(nullptr);
  _exit(code);
}

HistoryWriter::~HistoryWriter() {
  if (!Settle(std::chrono::milliseconds(0))) {
    EndNow(CUPS_BACKEND_RETRY);
  }
}

void HistoryWriter::Add(const StatusRecord &record) {
  StatusRecord stamped = record;
  if (stamped.until == 0) {
    // When the printer said it, not when the helper gets to it.
    stamped.until = static_cast<std::int64_t>(std::time(nullptr));
  }
  std::unique_lock lock(mutex_);
  if (count_ == kQueued) {
    // The ring is full: with first_ 3 and count_ 16 this is slot 2, the newest, while slot 3 holds
    // the oldest, which the helper takes next.
    queue_[(first_ + count_ - 1) % kQueued] = stamped;
    ++replaced_;
  } else {
    queue_[(first_ + count_) % kQueued] = stamped;
    ++count_;
  }
  if (!helper_.joinable()) {
    ending_ = false;
    // SIGTERM is for the job's own thread, whose waits it cuts short.
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // A new thread inherits its creator's signal mask, so the block must come before the helper
    // starts and the old mask return after.
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    helper_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  lock.unlock();
  wake_.notify_one();
}

void HistoryWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return count_ > 0 || ending_; });
    if (count_ == 0) {
      return;
    }
    const StatusRecord record = queue_[first_];
    first_ = (first_ + 1) % kQueued;
    --count_;
    // With count_ already lowered, busy_ alone tells Settle that a record is still being written.
    busy_ = true;
    lock.unlock();
    const host::Result<void> recorded = host::RecordStatus(peripheral_, record);
    lock.lock();
    busy_ = false;
    if (!recorded && !failureSaid_) {
      failureSaid_ = true;
      Say(Level::kWarning, "the printer's status was not recorded: " + recorded.error().message);
    }
    if (count_ == 0) {
      idle_.notify_all();
    }
  }
}

bool HistoryWriter::Settle(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!helper_.joinable()) {
    return true;
  }
  ending_ = true;
  wake_.notify_one();
  const bool done = idle_.wait_for(lock, wait, [this] { return count_ == 0 && !busy_; });
  if (replaced_ > 0) {
    Say(Level::kWarning, std::to_string(replaced_) +
                             " status records of this job were not recorded: the database did "
                             "not keep up");
    replaced_ = 0;
  }
  if (!done) {
    const std::size_t left = count_ + (busy_ ? 1 : 0);
    Say(Level::kWarning,
        std::to_string(left) +
            (left == 1 ? " status record of this job was" : " status records of this job were") +
            " not recorded: the database did not answer within " + std::to_string(wait.count()) +
            " ms");
    // When its call returns, the helper finds the queue empty and ending_ set, and stops.
    count_ = 0;
    return false;
  }
  // The helper needs mutex_ to wake and return, so joining while holding it would deadlock.
  lock.unlock();
  helper_.join();
  return true;
}

}  // namespace tandril::cups
