#include "serve/refresher.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tandril::serve {

using Steady = std::chrono::steady_clock::time_point;

struct Refresher::Core {
  Core(std::shared_ptr<FleetStore> store, RefreshClock clock, RefreshLimits limits)
      : store(std::move(store)), clock(std::move(clock)), limits(limits) {}

  struct DetailEntry {
    std::shared_ptr<const PeripheralDetail> detail;
    Steady readAt{};
    Steady triedAt{};  // when the last read of it ended, worked or not
    bool tried = false;
    Steady askedAt{};
    bool queued = false;
  };

  std::shared_ptr<FleetStore> store;
  RefreshClock clock;
  RefreshLimits limits;

  std::mutex mutex;
  std::condition_variable work;       // the refresher waits for a job
  std::condition_variable published;  // requests wait for a read to end
  std::condition_variable finished;   // Stop waits for the thread
  bool stopping = false;
  bool running = false;  // the thread has not returned yet

  std::shared_ptr<const Snapshot> fleet;
  Steady fleetAt{};
  Steady fleetTriedAt{};
  bool fleetTried = false;
  bool fleetWanted = false;
  bool fleetReading = false;
  uint64_t fleetReads = 0;  // reads ended, worked or not

  std::map<PeripheralId, DetailEntry> details;
  std::deque<PeripheralId> queue;
  PeripheralId reading = 0;  // the printer whose details are being read; 0: none

  bool busy = false;  // inside a store call
  Steady busySince{};
  int64_t busySinceWall = 0;
  int64_t failingSince = 0;  // the start of the first failed read since the last that worked

  // Both ages count a clock that went back as old, so that it reads again.
  bool Older(Steady at, Steady now) const { return now - at >= limits.maxAge || now < at; }

  bool Answering(Steady now) const {
    return failingSince == 0 && !(busy && now - busySince >= limits.slowAfter);
  }

  int64_t Unanswered(Steady now) const {
    if (failingSince != 0) {
      return failingSince;
    }
    return busy && now - busySince >= limits.slowAfter ? busySinceWall : 0;
  }

  // The entry for id, made room for by forgetting the printer asked for least recently that
  // is not waiting to be read; null when every entry is waiting.
  bool Step();

  DetailEntry *EntryFor(PeripheralId id) {
    if (const auto found = details.find(id); found != details.end()) {
      return &found->second;
    }
    if (details.size() >= limits.details) {
      auto oldest = details.end();
      for (auto it = details.begin(); it != details.end(); ++it) {
        if (!it->second.queued && it->first != reading &&
            (oldest == details.end() || it->second.askedAt < oldest->second.askedAt)) {
          oldest = it;
        }
      }
      if (oldest == details.end()) {
        return nullptr;
      }
      details.erase(oldest);
    }
    return &details[id];
  }
};

Refresher::Refresher(std::shared_ptr<FleetStore> store, RefreshClock clock, RefreshLimits limits)
    : core_(std::make_shared<Core>(std::move(store), std::move(clock), limits)) {}

Refresher::~Refresher() {
  if (thread_.joinable()) {
    (void)Stop(std::chrono::milliseconds(1000));
  }
}

std::shared_ptr<const Snapshot> Refresher::Fleet() {
  Core &c = *core_;
  std::unique_lock<std::mutex> hold(c.mutex);
  const Steady now = c.clock.steady();
  if (c.stopping || (c.fleet && !c.Older(c.fleetAt, now))) {
    return c.fleet;
  }
  if (!c.fleetWanted && !c.fleetReading && (!c.fleetTried || c.Older(c.fleetTriedAt, now))) {
    c.fleetWanted = true;
    c.work.notify_one();
  }
  if ((c.fleetWanted || c.fleetReading) && c.Answering(now) && c.limits.wait.count() > 0) {
    const uint64_t before = c.fleetReads;
    (void)c.published.wait_for(hold, c.limits.wait,
                               [&] { return c.stopping || c.fleetReads != before; });
  }
  return c.fleet;
}

std::shared_ptr<const PeripheralDetail> Refresher::Detail(PeripheralId id) {
  Core &c = *core_;
  std::unique_lock<std::mutex> hold(c.mutex);
  const Steady now = c.clock.steady();
  if (c.stopping) {
    const auto found = c.details.find(id);
    return found != c.details.end() ? found->second.detail : nullptr;
  }
  Core::DetailEntry *entry = c.EntryFor(id);
  if (entry == nullptr) {
    return nullptr;  // every place is taken by a read still to come: nothing is kept for it
  }
  entry->askedAt = now;
  if (entry->detail && !c.Older(entry->readAt, now)) {
    return entry->detail;
  }
  if (!entry->queued && c.reading != id && (!entry->tried || c.Older(entry->triedAt, now))) {
    entry->queued = true;
    c.queue.push_back(id);
    c.work.notify_one();
  }
  if ((entry->queued || c.reading == id) && c.Answering(now) && c.limits.wait.count() > 0) {
    // Found again by its id after the wait: once read, another request may have made room
    // by forgetting it.
    const auto waiting = [&] {
      const auto found = c.details.find(id);
      return found != c.details.end() && (found->second.queued || c.reading == id);
    };
    (void)c.published.wait_for(hold, c.limits.wait, [&] { return c.stopping || !waiting(); });
  }
  const auto found = c.details.find(id);
  return found != c.details.end() ? found->second.detail : nullptr;
}

int64_t Refresher::UnansweredSince() {
  Core &c = *core_;
  const std::lock_guard<std::mutex> hold(c.mutex);
  return c.Unanswered(c.clock.steady());
}

bool Refresher::Step() {
  return core_->Step();
}

bool Refresher::Core::Step() {
  Core &c = *this;
  std::unique_lock<std::mutex> hold(c.mutex);
  PeripheralId id = 0;
  if (c.fleetWanted) {
    c.fleetWanted = false;
    c.fleetReading = true;
  } else if (!c.queue.empty()) {
    id = c.queue.front();
    c.queue.pop_front();
    c.details[id].queued = false;
    c.reading = id;
  } else {
    return false;
  }
  c.busy = true;
  c.busySince = c.clock.steady();
  c.busySinceWall = c.clock.wall();
  hold.unlock();

  std::shared_ptr<const Snapshot> fleet;
  std::shared_ptr<const PeripheralDetail> detail;
  try {
    if (id == 0) {
      fleet = c.store->ReadFleet();
    } else {
      detail = c.store->ReadDetail(id);
    }
  } catch (...) {
    // Out of memory for a large read: counted as a failed read, tried again later.
  }

  hold.lock();
  const Steady end = c.clock.steady();
  const bool worked = id == 0 ? fleet != nullptr : detail != nullptr;
  c.busy = false;
  if (worked) {
    c.failingSince = 0;
  } else if (c.failingSince == 0) {
    c.failingSince = c.busySinceWall;
  }
  if (id == 0) {
    if (fleet) {
      c.fleet = std::move(fleet);
      c.fleetAt = end;
    }
    c.fleetTried = true;
    c.fleetTriedAt = end;
    c.fleetReading = false;
    ++c.fleetReads;
  } else {
    Core::DetailEntry &entry = c.details[id];  // kept while it was read
    if (detail) {
      entry.detail = std::move(detail);
      entry.readAt = end;
    }
    entry.tried = true;
    entry.triedAt = end;
    c.reading = 0;
  }
  c.published.notify_all();
  return true;
}

void Refresher::Start() {
  const std::shared_ptr<Core> core = core_;
  {
    const std::lock_guard<std::mutex> hold(core->mutex);
    if (core->running || core->stopping) {
      return;
    }
    core->running = true;
    core->fleetWanted = true;
  }
  // The thread holds the core (and through it the store), so that one left inside a store
  // call at Stop still has what it uses when the call returns.
  thread_ = std::thread([core] {
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(core->mutex);
        core->work.wait(
            hold, [&] { return core->stopping || core->fleetWanted || !core->queue.empty(); });
        if (core->stopping) {
          core->running = false;
          core->finished.notify_all();
          return;
        }
      }
      (void)core->Step();
    }
  });
}

bool Refresher::Stop(std::chrono::milliseconds within) {
  Core &c = *core_;
  std::unique_lock<std::mutex> hold(c.mutex);
  c.stopping = true;
  c.work.notify_all();
  c.published.notify_all();
  const bool ended = c.finished.wait_for(hold, within, [&] { return !c.running; });
  hold.unlock();
  if (thread_.joinable()) {
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  return ended;
}

}  // namespace tandril::serve
