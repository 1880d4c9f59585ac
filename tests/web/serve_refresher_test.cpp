// The refresher that alone reads the database for serve: what the requests get, what they
// ask for and when the database counts as silent, on a clock the test moves and a store the
// test answers for. The test calls Step itself, except where the thread is what is tested.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "serve/refresher.h"

namespace tandril::webtest {
namespace {

using namespace std::chrono_literals;
using serve::FleetStore;
using serve::PeripheralDetail;
using serve::Refresher;
using serve::RefreshLimits;
using serve::Snapshot;

class FakeStore final : public FleetStore {
 public:
  std::shared_ptr<const Snapshot> ReadFleet() override {
    ++fleetReads;
    if (duringRead) {
      duringRead();
    }
    if (failing) {
      return nullptr;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->readAt = fleetReads;
    return snapshot;
  }
  std::shared_ptr<const PeripheralDetail> ReadDetail(PeripheralId id) override {
    detailsRead.push_back(id);
    if (failing) {
      return nullptr;
    }
    auto detail = std::make_shared<PeripheralDetail>();
    detail->readAt = static_cast<int64_t>(detailsRead.size());
    return detail;
  }

  int fleetReads = 0;
  std::vector<PeripheralId> detailsRead;
  bool failing = false;
  std::function<void()> duringRead;  // runs inside the read, as a request would meanwhile
};

// Requests that never wait: the test runs the reads itself, in between.
constexpr RefreshLimits kNoWait{std::chrono::milliseconds(2000), std::chrono::milliseconds(0),
                                std::chrono::milliseconds(1000), 3};

class ServeRefresher : public ::testing::Test {
 protected:
  Refresher Make(RefreshLimits limits = kNoWait) {
    return Refresher(store_, {[this] { return steady_; }, [this] { return wall_; }}, limits);
  }
  void Advance(std::chrono::milliseconds by) {
    steady_ += by;
    wall_ += by.count() / 1000;
  }

  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::time_point{} + 1h;
  int64_t wall_ = 1000000;
};

TEST_F(ServeRefresher, OneReadServesEveryRequestWithinItsAgeAndTheNextIsAskedForOnce) {
  Refresher refresher = Make();
  EXPECT_EQ(refresher.Fleet(), nullptr);  // nothing read yet: the first read is asked for
  EXPECT_EQ(store_->fleetReads, 0);       // ... and not made by the request
  EXPECT_TRUE(refresher.Step());
  EXPECT_FALSE(refresher.Step());
  ASSERT_NE(refresher.Fleet(), nullptr);
  EXPECT_EQ(refresher.Fleet()->readAt, 1);

  Advance(1999ms);
  EXPECT_EQ(refresher.Fleet()->readAt, 1);
  EXPECT_FALSE(refresher.Step());  // young enough: nothing asked for
  Advance(1ms);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(refresher.Fleet()->readAt, 1);  // the last read meanwhile, however many ask
  }
  EXPECT_TRUE(refresher.Step());
  EXPECT_FALSE(refresher.Step());
  EXPECT_EQ(refresher.Fleet()->readAt, 2);
  EXPECT_EQ(store_->fleetReads, 2);

  // A clock that went back reads again rather than keeping the old read for ever.
  steady_ -= 10s;
  (void)refresher.Fleet();
  EXPECT_TRUE(refresher.Step());
  EXPECT_EQ(refresher.Fleet()->readAt, 3);
  EXPECT_EQ(refresher.UnansweredSince(), 0);
}

TEST_F(ServeRefresher, AFailedReadKeepsTheLastFleetAndSaysSinceWhenTheDatabaseIsSilent) {
  Refresher refresher = Make();
  (void)refresher.Fleet();
  ASSERT_TRUE(refresher.Step());
  const int64_t firstFailure = wall_ + 2;

  store_->failing = true;
  Advance(2000ms);
  EXPECT_EQ(refresher.Fleet()->readAt, 1);
  ASSERT_TRUE(refresher.Step());
  EXPECT_EQ(refresher.Fleet()->readAt, 1);  // kept, not replaced by nothing
  EXPECT_EQ(refresher.UnansweredSince(), firstFailure);

  // Not asked again sooner than a read's age, however many requests come.
  Advance(1999ms);
  (void)refresher.Fleet();
  EXPECT_FALSE(refresher.Step());
  Advance(1ms);
  (void)refresher.Fleet();
  ASSERT_TRUE(refresher.Step());
  EXPECT_EQ(store_->fleetReads, 3);
  EXPECT_EQ(refresher.UnansweredSince(), firstFailure);  // since the first, not the last

  // The next read that works ends the silence.
  store_->failing = false;
  Advance(2000ms);
  (void)refresher.Fleet();
  ASSERT_TRUE(refresher.Step());
  EXPECT_EQ(refresher.Fleet()->readAt, 4);
  EXPECT_EQ(refresher.UnansweredSince(), 0);
}

TEST_F(ServeRefresher, AReadThatHangsCountsAsSilenceOnceItIsSlowAndNoRequestWaitsForIt) {
  // Requests would wait an hour for a read while the database answers: inside the read
  // below, a request that waited would never return.
  RefreshLimits limits = kNoWait;
  limits.wait = std::chrono::hours(1);
  // A first read, then one that hangs: inside it the test is the request.
  Refresher hanging = Make(limits);
  std::vector<int64_t> seen;
  std::shared_ptr<const Snapshot> during;
  int64_t started = 0;
  store_->duringRead = [&] {
    if (store_->fleetReads == 1) {
      return;
    }
    started = wall_;
    Advance(999ms);
    seen.push_back(hanging.UnansweredSince());
    Advance(1ms);
    seen.push_back(hanging.UnansweredSince());
    during = hanging.Fleet();  // silent now: answered at once with the last read
    Advance(5000ms);
    seen.push_back(hanging.UnansweredSince());
  };
  std::thread first([&] { (void)hanging.Fleet(); });  // the first read is waited for
  while (!hanging.Step()) {
  }
  first.join();
  Advance(2000ms);
  std::thread stale([&] { (void)hanging.Fleet(); });
  while (!hanging.Step()) {
  }
  stale.join();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[1], started);
  EXPECT_EQ(seen[2], started);
  ASSERT_NE(during, nullptr);
  EXPECT_EQ(during->readAt, 1);
  EXPECT_EQ(hanging.Fleet()->readAt, 2);
  EXPECT_EQ(hanging.UnansweredSince(), 0);  // it answered in the end
}

TEST_F(ServeRefresher, DetailsAreReadWhenAskedForAfterTheFleetAndAFewAreKept) {
  Refresher refresher = Make();  // three printers' details kept
  (void)refresher.Fleet();
  ASSERT_TRUE(refresher.Step());
  EXPECT_EQ(refresher.Detail(7), nullptr);  // asked for
  EXPECT_EQ(refresher.Detail(7), nullptr);  // ... once
  Advance(2000ms);
  (void)refresher.Fleet();  // the fleet goes first
  ASSERT_TRUE(refresher.Step());
  EXPECT_EQ(store_->fleetReads, 2);
  EXPECT_TRUE(store_->detailsRead.empty());
  ASSERT_TRUE(refresher.Step());
  EXPECT_FALSE(refresher.Step());
  EXPECT_EQ(store_->detailsRead, (std::vector<PeripheralId>{7}));
  ASSERT_NE(refresher.Detail(7), nullptr);
  EXPECT_FALSE(refresher.Step());  // fresh: not read again

  Advance(2000ms);
  EXPECT_EQ(refresher.Detail(7)->readAt, 1);  // old, shown while the new read comes
  ASSERT_TRUE(refresher.Step());
  EXPECT_EQ(refresher.Detail(7)->readAt, 2);

  // Three places: 8 and 9 fill them; 10 takes the place of 7, asked for least recently.
  for (const PeripheralId id : {8u, 9u}) {
    Advance(1ms);
    EXPECT_EQ(refresher.Detail(id), nullptr);
  }
  while (refresher.Step()) {
  }
  Advance(1ms);
  (void)refresher.Detail(8);
  (void)refresher.Detail(9);
  Advance(1ms);
  EXPECT_EQ(refresher.Detail(10), nullptr);
  while (refresher.Step()) {
  }
  EXPECT_NE(refresher.Detail(8), nullptr);
  EXPECT_NE(refresher.Detail(9), nullptr);
  EXPECT_NE(refresher.Detail(10), nullptr);
  EXPECT_EQ(refresher.Detail(7), nullptr);  // forgotten, asked for again
  while (refresher.Step()) {
  }
  EXPECT_EQ(store_->detailsRead, (std::vector<PeripheralId>{7, 7, 8, 9, 10, 7}));
}

TEST_F(ServeRefresher, WhileTheDatabaseIsSilentAskedForDetailsNeverGrowPastTheirPlaces) {
  Refresher refresher = Make();
  (void)refresher.Fleet();
  ASSERT_TRUE(refresher.Step());
  // Every place waits for a read that has not come: a fourth printer gets nothing kept.
  for (PeripheralId id = 1; id <= 4; ++id) {
    EXPECT_EQ(refresher.Detail(id), nullptr);
  }
  store_->failing = true;
  while (refresher.Step()) {
  }
  EXPECT_EQ(store_->detailsRead, (std::vector<PeripheralId>{1, 2, 3}));
  EXPECT_EQ(refresher.UnansweredSince(), wall_);
  // A failed read is not tried again sooner than a read's age.
  EXPECT_EQ(refresher.Detail(1), nullptr);
  EXPECT_FALSE(refresher.Step());
  Advance(2000ms);
  EXPECT_EQ(refresher.Detail(1), nullptr);
  EXPECT_TRUE(refresher.Step());
  EXPECT_EQ(store_->detailsRead.size(), 4u);
}

// A store whose reads the test lets through one at a time.
class GatedStore final : public FleetStore {
 public:
  std::shared_ptr<const Snapshot> ReadFleet() override {
    entered.set_value();
    gate.wait();
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->readAt = 42;
    return snapshot;
  }
  std::shared_ptr<const PeripheralDetail> ReadDetail(PeripheralId) override { return nullptr; }

  std::promise<void> entered;
  std::shared_future<void> gate;
};

TEST(ServeRefresherThread, ARequestGetsTheReadItWaitedForAndStopLeavesAHungReadBehind) {
  auto store = std::make_shared<GatedStore>();
  std::promise<void> open;
  store->gate = open.get_future().share();
  std::future<void> entered = store->entered.get_future();
  RefreshLimits limits;
  limits.wait = std::chrono::hours(1);       // while the database answers, a request waits
  limits.slowAfter = std::chrono::hours(1);  // ... for as long as this test takes
  Refresher refresher(
      store, {[] { return std::chrono::steady_clock::now(); }, [] { return int64_t{5}; }}, limits);
  refresher.Start();
  entered.wait();  // the first read is inside the store
  std::future<std::shared_ptr<const Snapshot>> request =
      std::async(std::launch::async, [&] { return refresher.Fleet(); });
  open.set_value();
  ASSERT_NE(request.get(), nullptr);
  EXPECT_EQ(refresher.Fleet()->readAt, 42);
  EXPECT_TRUE(refresher.Stop(std::chrono::seconds(30)));
  EXPECT_EQ(refresher.Fleet()->readAt, 42);  // after the stop, the last read, at once

  // A read that never returns: Stop gives up on it, and a request meanwhile does not wait.
  auto hung = std::make_shared<GatedStore>();
  std::promise<void> never;
  hung->gate = never.get_future().share();
  std::future<void> inside = hung->entered.get_future();
  auto stuck = std::make_unique<Refresher>(
      hung,
      serve::RefreshClock{[] { return std::chrono::steady_clock::now(); },
                          [] { return int64_t{5}; }},
      limits);
  stuck->Start();
  inside.wait();
  std::future<std::shared_ptr<const Snapshot>> waiting =
      std::async(std::launch::async, [&] { return stuck->Fleet(); });
  EXPECT_FALSE(stuck->Stop(std::chrono::milliseconds(0)));
  EXPECT_EQ(waiting.get(), nullptr);  // woken by the stop, with nothing read
  stuck.reset();                      // the thread keeps what it uses
  never.set_value();
}

}  // namespace
}  // namespace tandril::webtest
