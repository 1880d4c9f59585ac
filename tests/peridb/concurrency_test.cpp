// Several processes and threads on one file: one row per peripheral, the same identifier
// for everyone, and a writer in another process delays a registration by at most the busy
// timeout.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peridb/db_fixture.h"
#include "support/shared_memory.h"

namespace tandril::peridb_test {
namespace {

constexpr int kRounds = 150;
constexpr int kProcesses = 2;

// Lives in memory shared with the children: a barrier that starts each round in every
// process at once, and what each process got.
struct SharedRounds {
  pthread_barrier_t barrier;
  int opened[kProcesses];
  char openError[kProcesses][256];
  PeripheralId fresh[kProcesses][kRounds];
  PeripheralId again[kProcesses][kRounds];
};

using Concurrency = DbTest;

TEST_F(Concurrency, TwoProcessesAddingAtOnceAgreeOnOneRow) {
  auto *shared = testsupport::MapShared<SharedRounds>();
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(testsupport::InitSharedBarrier(shared->barrier, kProcesses), 0);

  // A file neither has seen: both also set it up at the same moment.
  const fs::path file = dir_ / "shared" / "peripherals.db";
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(StartChild([&, p] {
      pthread_barrier_wait(&shared->barrier);
      shared->opened[p] = DBOpen(file.c_str());
      std::snprintf(shared->openError[p], sizeof shared->openError[p], "%s", DBLastError());
      for (int r = 0; r < kRounds; ++r) {
        pthread_barrier_wait(&shared->barrier);
        std::string model = "Model " + std::to_string(r);
        shared->fresh[p][r] = DBAddEntry(0, model.c_str(), "LPT1", "Tandril");
        // And one registered in the round before, as a repeated probe finds it.
        std::string earlier = "Model " + std::to_string(r == 0 ? 0 : r - 1);
        shared->again[p][r] = DBAddEntry(0, earlier.c_str(), "LPT1", "Tandril");
      }
      return 0;
    }));
  }
  std::vector<int> codes;
  for (const pid_t child : children) {
    codes.push_back(WaitChild(child));
  }
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(codes[p], 0);
    EXPECT_EQ(shared->opened[p], DB_OK) << shared->openError[p];
  }
  std::set<PeripheralId> ids;
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE(r);
    EXPECT_NE(shared->fresh[0][r], 0u);
    EXPECT_EQ(shared->fresh[0][r], shared->fresh[1][r]);
    PeripheralId earlier = shared->fresh[0][r == 0 ? 0 : r - 1];
    EXPECT_EQ(shared->again[0][r], earlier);
    EXPECT_EQ(shared->again[1][r], earlier);
    ids.insert(shared->fresh[0][r]);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRounds));
  ASSERT_EQ(DBOpen(file.c_str()), DB_OK) << DBLastError();
  EXPECT_EQ(Total(), static_cast<uint32_t>(kRounds));
  pthread_barrier_destroy(&shared->barrier);
  testsupport::UnmapShared(shared);
}

TEST_F(Concurrency, WriterInAnotherProcessDelaysByAtMostTheBusyTimeout) {
  constexpr uint32_t kBusyMs = 300;
  PeripheralId a = Add("Model A");
  ASSERT_NE(a, 0u);
  DBSetBusyTimeout(kBusyMs);
  EXPECT_EQ(DBGetBusyTimeout(), kBusyMs);

  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  std::thread holder([&] {
    int code = RunInChild([&] {
      sqlite3 *db = nullptr;
      if (sqlite3_open(db_.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return 2;
      }
      char byte = 'L';
      if (write(locked[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) {
        return 3;
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      return 0;
    });
    EXPECT_EQ(code, 0);
  });
  char byte = 0;
  ASSERT_EQ(read(locked[0], &byte, 1), 1);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Add("Model B"), 0u);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kBusyMs / 2));
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_NE(std::string(DBLastError()).find("busy"), std::string::npos) << DBLastError();
  // Readers are not held up by the writer.
  EXPECT_EQ(Name(a), "Model A");
  EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 1u);

  ASSERT_EQ(write(release[1], "R", 1), 1);
  holder.join();
  PeripheralId b = Add("Model B");
  EXPECT_NE(b, 0u) << DBLastError();
  EXPECT_EQ(Name(b), "Model B");
  EXPECT_EQ(Total(), 2u);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) {
    close(fd);
  }
}

TEST_F(Concurrency, ThreadsShareTheConnection) {
  constexpr int kThreads = 8;
  constexpr int kModels = 40;
  std::vector<std::vector<PeripheralId>> got(kThreads, std::vector<PeripheralId>(kModels));
  std::vector<int> badNames(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int m = 0; m < kModels; ++m) {
        // Every thread registers the same models, in a different order.
        int model = (m + t * 5) % kModels;
        std::string name = "Model " + std::to_string(model);
        PeripheralId id = Add(name);
        got[t][model] = id;
        if (Name(id) != name) {
          ++badNames[t];
        }
        (void)DBGetList(DB_LIST_ALL);
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(badNames[t], 0);
    EXPECT_EQ(got[t], got[0]);
  }
  EXPECT_EQ(std::set<PeripheralId>(got[0].begin(), got[0].end()).count(0), 0u);
  EXPECT_EQ(Total(), static_cast<uint32_t>(kModels));
}

}  // namespace
}  // namespace tandril::peridb_test
