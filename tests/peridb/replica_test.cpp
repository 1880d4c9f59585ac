// This host's copy of its server rows, against a scripted server that can be switched off
// and a clock the test moves: what the copy answers while the server is away, what still
// needs the server, and how the copy follows the server when it is back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "peridb/db_error.h"
#include "peridb/db_path.h"
#include "peridb/replicated_store.h"
#include "peridb/sqlite_queries.h"
#include "peridb/store.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

namespace fs = std::filesystem;

// The server's rows of this host, and whether it answers.
struct ScriptedServer {
  bool up = true;
  int opens = 0;  // how often a connection was tried
  PeripheralId nextId = 100;
  std::map<PeripheralId, PeripheralRecord> rows;

  PeripheralId Register(const std::string &name, const std::string &port) {
    PeripheralRecord row{};
    row.id = nextId++;
    std::snprintf(row.name, sizeof row.name, "%s", name.c_str());
    std::snprintf(row.port, sizeof row.port, "%s", port.c_str());
    std::snprintf(row.type, sizeof row.type, "Tandril");
    row.firstSeen = row.lastSeen = 1000;
    rows[row.id] = row;
    return row.id;
  }
};

int Away() {
  return Fail(DB_ERROR_UNREACHABLE, "cannot connect to the scripted server: it is down");
}

// The server store the replicated store opens: every call fails while the server is down.
class ScriptedStore final : public Store {
 public:
  explicit ScriptedStore(ScriptedServer &server) : server_(server) {}
  bool StillUsable() override { return server_.up; }
  void SetBusyTimeout(uint32_t) override {}
  void Abandon() override {}
  int AddEntry(std::string_view name, std::string_view port, std::string_view type,
               PeripheralId *id) override {
    if (!server_.up) {
      return Away();
    }
    for (const auto &[known, row] : server_.rows) {
      if (name == row.name && port == row.port && type == row.type) {
        *id = known;
        return DB_OK;
      }
    }
    *id = server_.Register(std::string(name), std::string(port));
    return DB_OK;
  }
  int CopyField(PeripheralId id, Field field, char *buffer, uint32_t capacity,
                uint32_t *written) override {
    PeripheralRecord row{};
    if (int code = FindRecord(id, &row); code != DB_OK) {
      return code;
    }
    const char *text = field == Field::kName   ? row.name
                       : field == Field::kPort ? row.port
                                               : row.type;
    *written = static_cast<uint32_t>(std::snprintf(buffer, capacity, "%s", text)) + 1;
    return DB_OK;
  }
  int FindRecord(PeripheralId id, PeripheralRecord *record) override {
    if (!server_.up) {
      return Away();
    }
    const auto found = server_.rows.find(id);
    if (found == server_.rows.end()) {
      return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u on the scripted server", id);
    }
    *record = found->second;
    return DB_OK;
  }
  int ListIds(std::vector<PeripheralNode> &nodes) override {
    if (!server_.up) {
      return Away();
    }
    for (const auto &[id, row] : server_.rows) {
      nodes.push_back(PeripheralNode{nullptr, id});
    }
    return DB_OK;
  }
  int ListRecords(PeripheralRecord *records, uint32_t capacity, uint32_t *total) override {
    if (!server_.up) {
      return Away();
    }
    uint32_t i = 0;
    for (const auto &[id, row] : server_.rows) {
      if (i < capacity) {
        records[i] = row;
      }
      ++i;
    }
    *total = i;
    return DB_OK;
  }
  int ListFleet(FleetRecord *, uint32_t, uint32_t *total) override {
    *total = 0;
    return server_.up ? DB_OK : Away();
  }
  int Import(const FleetRecord &) override { return server_.up ? DB_OK : Away(); }
  int RecordStatus(PeripheralId, const StatusRecord &) override {
    return server_.up ? DB_OK : Away();
  }
  int History(PeripheralId, StatusRecord *, uint32_t, uint32_t *total) override {
    *total = 0;
    return server_.up ? DB_OK : Away();
  }
  int ListFleetStatus(FleetStatus *, uint32_t, uint32_t *total) override {
    *total = 0;
    return server_.up ? DB_OK : Away();
  }
  int RecordCounter(PeripheralId, uint64_t, int64_t) override {
    return server_.up ? DB_OK : Away();
  }
  int CounterHistory(PeripheralId, CounterReading *, uint32_t, uint32_t *total) override {
    *total = 0;
    return server_.up ? DB_OK : Away();
  }
  int ListFleetCounters(int64_t, FleetCounter *, uint32_t, uint32_t *total) override {
    *total = 0;
    return server_.up ? DB_OK : Away();
  }
  int SetInventory(PeripheralId, const Inventory &) override { return server_.up ? DB_OK : Away(); }
  int GetInventory(PeripheralId id, Inventory *) override {
    return server_.up ? Fail(DB_ERROR_NOT_FOUND, "no inventory of %u", id) : Away();
  }
  int SetSupplies(PeripheralId, std::span<const SupplyLevel>, int64_t) override {
    return server_.up ? DB_OK : Away();
  }
  int GetSupplies(PeripheralId id, SupplyLevel *, uint32_t, uint32_t *, int64_t *) override {
    return server_.up ? Fail(DB_ERROR_NOT_FOUND, "no supplies of %u", id) : Away();
  }
  int ListFleetSupplies(FleetSupply *, uint32_t, uint32_t *total) override {
    *total = 0;
    return server_.up ? DB_OK : Away();
  }
  int ListHostNames(HostName *, uint32_t, uint32_t *total) override {
    *total = 0;
    return server_.up ? DB_OK : Away();
  }
  int ImportCounters(PeripheralId, std::span<const CounterReading>, bool *stored) override {
    *stored = false;
    return server_.up ? DB_OK : Away();
  }
  int ImportHostName(std::string_view, int64_t) override { return server_.up ? DB_OK : Away(); }
  int RemoveEntry(PeripheralId id) override {
    if (!server_.up) {
      return Away();
    }
    return server_.rows.erase(id) == 1 ? DB_OK : Fail(DB_ERROR_NOT_FOUND, "no peripheral");
  }

 private:
  ScriptedServer &server_;
};

class Replicas : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "peridb-replica-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }

  ReplicaSetup Setup(const std::string &file = "copy.db", const std::string &location = "server A",
                     int *refusal = nullptr) {
    ReplicaSetup setup;
    setup.path = (dir_ / "state" / file).string();
    setup.location = location;
    setup.host = "this-host";
    setup.busyTimeoutMs = 2000;
    setup.openServer = [this, refusal](std::unique_ptr<Store> *out) {
      ++server_.opens;
      if (refusal != nullptr && *refusal != DB_OK) {
        return Fail(*refusal, "refused by the scripted server");
      }
      if (!server_.up) {
        return Away();
      }
      *out = std::make_unique<ScriptedStore>(server_);
      return DB_OK;
    };
    setup.monotonicMs = [this] { return nowMs_; };
    setup.say = [this](const std::string &line) { said_.push_back(line); };
    return setup;
  }

  int Open(ReplicaSetup setup) { return OpenReplicatedStore(std::move(setup), &store_); }

  std::vector<PeripheralId> Ids() {
    std::vector<PeripheralNode> nodes;
    EXPECT_EQ(store_->ListIds(nodes), DB_OK) << LastError();
    std::vector<PeripheralId> ids;
    for (const PeripheralNode &node : nodes) {
      ids.push_back(node.value);
    }
    return ids;
  }

  std::string Port(PeripheralId id, int *code) {
    char buffer[DB_LOCAL_PORT_SIZE] = "";
    uint32_t written = 0;
    *code = store_->CopyField(id, Field::kPort, buffer, sizeof buffer, &written);
    return buffer;
  }

  fs::path dir_;
  ScriptedServer server_;
  int64_t nowMs_ = 1'000'000;
  std::vector<std::string> said_;
  std::unique_ptr<Store> store_;
};

TEST_F(Replicas, WhileTheServerIsAwayThisHostsLookupsAreAnsweredFromTheCopy) {
  const PeripheralId a = server_.Register("Model A", "LPT1");
  const PeripheralId b = server_.Register("Model B", "LPT2");
  ASSERT_EQ(Open(Setup()), DB_OK) << LastError();
  EXPECT_EQ(Ids(), (std::vector<PeripheralId>{a, b}));  // the list fills the copy
  server_.up = false;

  using Call = std::function<int()>;
  PeripheralId id = 0;
  PeripheralRecord record{};
  uint32_t total = 0;
  int code = 0;
  FleetRecord row{};
  struct Case {
    const char *what;
    Call call;
    int expected;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a port by identifier",
       [&] {
         (void)Port(a, &code);
         return code;
       },
       DB_OK, [&] { EXPECT_EQ(Port(a, &code), "LPT1"); }},
      {"a record by identifier", [&] { return store_->FindRecord(b, &record); }, DB_OK,
       [&] { EXPECT_STREQ(record.name, "Model B"); }},
      {"the list of identifiers", [&] { return Ids().size() == 2 ? DB_OK : -1; }, DB_OK, [] {}},
      {"the records", [&] { return store_->ListRecords(nullptr, 0, &total); }, DB_OK,
       [&] { EXPECT_EQ(total, 2u); }},
      {"a printer the copy knows, registered again",
       [&] { return store_->AddEntry("Model A", "LPT1", "Tandril", &id); }, DB_OK,
       [&] { EXPECT_EQ(id, a); }},
      {"an identifier the copy does not know",
       [&] {
         (void)Port(999, &code);
         return code;
       },
       DB_ERROR_NOT_FOUND, [] {}},
      {"a new printer", [&] { return store_->AddEntry("Model C", "LPT3", "Tandril", &id); },
       DB_ERROR_UNREACHABLE, [] {}},
      {"a removal", [&] { return store_->RemoveEntry(a); }, DB_ERROR_UNREACHABLE, [] {}},
      {"a copy from another store", [&] { return store_->Import(row); }, DB_ERROR_UNREACHABLE,
       [] {}},
      {"the fleet", [&] { return store_->ListFleet(nullptr, 0, &total); }, DB_ERROR_UNREACHABLE,
       [] {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.expected) << LastError();
    if (c.expected == DB_ERROR_UNREACHABLE) {
      EXPECT_NE(std::string(LastError()).find("it is down"), std::string::npos) << LastError();
    }
    c.check();
  }
  // Said once for the whole outage, with the time the server last confirmed the copy.
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0].rfind("server unreachable, using this host's copy from 20", 0), 0u)
      << said_[0];
  EXPECT_EQ(server_.rows.size(), 2u);  // nothing was queued for the server
}

TEST_F(Replicas, TheCopyFollowsTheServerWhenItIsBack) {
  const PeripheralId a = server_.Register("Model A", "LPT1");
  const PeripheralId b = server_.Register("Model B", "LPT2");
  ASSERT_EQ(Open(Setup()), DB_OK);
  ASSERT_EQ(Ids().size(), 2u);
  // Meanwhile, on the server: B is forgotten, A moves to LPT3 under a new identifier, and a
  // new printer comes.
  server_.rows.erase(b);
  server_.rows.erase(a);
  const PeripheralId moved = server_.Register("Model A", "LPT3");
  const PeripheralId added = server_.Register("Model D", "LPT2");
  nowMs_ += 1;
  EXPECT_EQ(Ids(), (std::vector<PeripheralId>{moved, added}));

  server_.up = false;
  int code = 0;
  EXPECT_EQ(Ids(), (std::vector<PeripheralId>{moved, added}));
  EXPECT_EQ(Port(moved, &code), "LPT3");
  EXPECT_EQ(code, DB_OK);
  EXPECT_EQ(Port(a, &code), "");
  EXPECT_EQ(code, DB_ERROR_NOT_FOUND);
  PeripheralId id = 0;
  EXPECT_EQ(store_->AddEntry("Model A", "LPT1", "Tandril", &id), DB_ERROR_UNREACHABLE);

  // Back: a lookup of a removed identifier also leaves the copy.
  server_.up = true;
  nowMs_ += kServerRetryMs;
  server_.rows.erase(added);
  EXPECT_EQ(Port(added, &code), "");
  EXPECT_EQ(code, DB_ERROR_NOT_FOUND);
  server_.up = false;
  nowMs_ += kServerRetryMs;
  EXPECT_EQ(Ids(), (std::vector<PeripheralId>{moved}));
  EXPECT_EQ(said_.size(), 2u);  // two outages, one line each
}

// A dead link costs a connect bound: within the wait, lookups do not try the server again;
// a registration the copy cannot answer does, at once.
TEST_F(Replicas, AnUnreachableServerIsTriedAgainAfterTheWaitOrForANewPrinter) {
  const PeripheralId a = server_.Register("Model A", "LPT1");
  ASSERT_EQ(Open(Setup()), DB_OK);
  ASSERT_EQ(Ids().size(), 1u);
  server_.up = false;
  int code = 0;
  (void)Port(a, &code);  // finds the server gone
  const int opens = server_.opens;
  for (int i = 0; i < 5; ++i) {
    nowMs_ += kServerRetryMs / 10;
    EXPECT_EQ(Port(a, &code), "LPT1");
  }
  EXPECT_EQ(server_.opens, opens);
  PeripheralId id = 0;
  EXPECT_EQ(store_->AddEntry("Model C", "LPT3", "Tandril", &id), DB_ERROR_UNREACHABLE);
  EXPECT_EQ(server_.opens, opens + 1);

  // The server is back, but the wait (from the registration's try) is not over yet.
  server_.up = true;
  server_.rows.erase(a);
  EXPECT_EQ(Port(a, &code), "LPT1");
  EXPECT_EQ(server_.opens, opens + 1);
  nowMs_ += kServerRetryMs;
  EXPECT_EQ(Port(a, &code), "");
  EXPECT_EQ(code, DB_ERROR_NOT_FOUND);
  EXPECT_EQ(server_.opens, opens + 2);
}

// What only the server can answer (the fleet and its histories, as a status page reads
// them) is asked of it at every call: the first read after it is back gets the fleet, with
// no wait for the retry interval the copy's lookups keep.
TEST_F(Replicas, FleetReadsTryTheServerEveryTimeAndSeeItBackAtOnce) {
  const PeripheralId a = server_.Register("Model A", "LPT1");
  ASSERT_EQ(Open(Setup()), DB_OK);
  server_.up = false;
  uint32_t total = 0;
  FleetStatus row{};
  StatusRecord record{};
  EXPECT_EQ(store_->ListFleetStatus(&row, 1, &total), DB_ERROR_UNREACHABLE);
  nowMs_ += kServerRetryMs / 10;
  server_.up = true;
  struct Read {
    const char *what;
    std::function<int()> call;
  };
  const Read reads[] = {
      {"the fleet with its states", [&] { return store_->ListFleetStatus(&row, 1, &total); }},
      {"the fleet", [&] { return store_->ListFleet(nullptr, 0, &total); }},
      {"a history", [&] { return store_->History(a, &record, 1, &total); }},
  };
  for (const Read &read : reads) {
    SCOPED_TRACE(read.what);
    EXPECT_EQ(read.call(), DB_OK) << LastError();
  }
}

TEST_F(Replicas, WithoutACopyOrWithARefusalTheServersAnswerStands) {
  // No copy yet: the open fails as the server does.
  server_.up = false;
  EXPECT_EQ(Open(Setup()), DB_ERROR_UNREACHABLE);
  EXPECT_NE(std::string(LastError()).find("it is down"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "state" / "copy.db"));

  server_.up = true;
  server_.Register("Model A", "LPT1");
  ASSERT_EQ(Open(Setup()), DB_OK);
  ASSERT_EQ(Ids().size(), 1u);
  store_.reset();
  // A login the server refuses, or tables it does not recognise, are not an outage.
  for (const int refusal : {DB_ERROR_ACCESS, DB_ERROR_CORRUPT}) {
    int code = refusal;
    EXPECT_EQ(Open(Setup("copy.db", "server A", &code)), refusal);
  }
  EXPECT_TRUE(said_.empty());
}

std::vector<std::string> gNotices;

void CollectNotice(const char *line) {
  gNotices.emplace_back(line);
}

// The library prints nothing: the outage line goes to the host's handler, or nowhere.
TEST_F(Replicas, TheOutageLineGoesToTheHostsHandlerAndIsNeverPrinted) {
  server_.Register("Model A", "LPT1");
  for (const bool handled : {true, false}) {
    SCOPED_TRACE(handled);
    gNotices.clear();
    DBSetNoticeHandler(handled ? &CollectNotice : nullptr);
    ReplicaSetup setup = Setup(handled ? "handled.db" : "dropped.db");
    setup.say = nullptr;  // as the library opens it for a host
    server_.up = true;
    ASSERT_EQ(Open(std::move(setup)), DB_OK);
    ASSERT_EQ(Ids().size(), 1u);  // the copy is filled
    server_.up = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Ids().size(), 1u);  // from the copy
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(gNotices.size(), handled ? 1u : 0u);
    if (handled) {
      EXPECT_EQ(gNotices[0].rfind("server unreachable, using this host's copy from 20", 0), 0u)
          << gNotices[0];
    }
    store_.reset();
  }
  DBSetNoticeHandler(nullptr);
}

TEST_F(Replicas, TwoServersOrTwoHostNamesNeverShareACopy) {
  char a[kPathSize], b[kPathSize], c[kPathSize], again[kPathSize];
  ASSERT_EQ(ReplicaPath("postgresql://db1/tandril", "host-1", a), DB_OK);
  ASSERT_EQ(ReplicaPath("postgresql://db2/tandril", "host-1", b), DB_OK);
  ASSERT_EQ(ReplicaPath("postgresql://db1/tandril", "host-2", c), DB_OK);
  ASSERT_EQ(ReplicaPath("postgresql://db1/tandril", "host-1", again), DB_OK);
  EXPECT_STRNE(a, b);
  EXPECT_STRNE(a, c);
  EXPECT_STREQ(a, again);
  char folder[kPathSize];
  ASSERT_EQ(DefaultFolder(folder), DB_OK);
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(folder));

  // A file that copies another location is not read for this one.
  server_.Register("Model A", "LPT1");
  ASSERT_EQ(Open(Setup("shared.db", "server A")), DB_OK);
  ASSERT_EQ(Ids().size(), 1u);
  store_.reset();
  server_.up = false;
  EXPECT_EQ(Open(Setup("shared.db", "server B")), DB_ERROR_UNREACHABLE);
  EXPECT_EQ(Open(Setup("shared.db", "server A")), DB_OK);
}

// Rows in a file, read as another program would; -1 when it cannot be read.
int64_t RowsIn(const fs::path &path) {
  sqlite3 *db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM peripherals", -1, &count, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return rows;
}

// The copy lies in the shared folder beside the database, under a name anyone can work out,
// so a member of the folder's group may put there what the database's own test shows: a
// link, a file of the member's, another name of a file elsewhere. Such a copy is neither
// written while the server answers (nothing is made at a link's target) nor read during an
// outage, which then fails with the server's one line; a file of lp's is the copy.
TEST_F(Replicas, InASharedFolderOnlyAFileOfRootsOrLpsIsTheCopy) {
  ASSERT_EQ(geteuid(), 0u) << "this test hands files to other users";
  server_.Register("Model A", "LPT1");
  // A copy with this server's and this host's mark, as a member would plant it.
  const fs::path elsewhere = dir_ / "elsewhere";
  const fs::path planted = elsewhere / "planted.db";
  {
    ReplicaSetup setup = Setup();
    setup.path = planted.string();
    ASSERT_EQ(Open(std::move(setup)), DB_OK) << LastError();
    ASSERT_EQ(Ids().size(), 1u);
    store_.reset();
  }
  ASSERT_EQ(RowsIn(planted), 1);
  server_.Register("Model B", "LPT2");  // what a copy that is written would get
  const fs::path folder = dir_ / "shared";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 03775), 0);
  const fs::path missing = elsewhere / "made-by-root.db";
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kLp = 7;

  struct Case {
    const char *what;
    std::function<void(const fs::path &)> make;
    bool taken;
  };
  const Case cases[] = {
      {"a link to a missing file", [&](const fs::path &p) { fs::create_symlink(missing, p); },
       false},
      {"a link to another copy", [&](const fs::path &p) { fs::create_symlink(planted, p); }, false},
      {"a member's own file",
       [&](const fs::path &p) {
         fs::copy_file(planted, p);
         ASSERT_EQ(chown(p.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
       },
       false},
      {"another name of a file of root's",
       [&](const fs::path &p) { fs::create_hard_link(planted, p); }, false},
      {"a file of lp's",
       [&](const fs::path &p) {
         fs::copy_file(planted, p);
         ASSERT_EQ(chown(p.c_str(), kLp, static_cast<gid_t>(-1)), 0);
       },
       true},
  };
  const fs::path copy = folder / "replica-0123456789abcdef.db";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *suffix : {"", "-wal", "-shm"}) {
      fs::remove(copy.string() + suffix);
    }
    c.make(copy);
    ReplicaSetup setup = Setup();
    setup.path = copy.string();
    server_.up = true;
    ASSERT_EQ(Open(setup), DB_OK) << LastError();
    EXPECT_EQ(Ids().size(), 2u);  // the server answers, whatever the copy
    store_.reset();
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(RowsIn(planted), 1);  // not written through another name

    server_.up = false;
    const int code = Open(setup);
    if (c.taken) {
      EXPECT_EQ(code, DB_OK) << LastError();
      EXPECT_EQ(Ids().size(), 2u);  // the copy, as the server last had it
    } else {
      EXPECT_EQ(code, DB_ERROR_UNREACHABLE);
      const std::string line = LastError();
      EXPECT_NE(line.find("it is down"), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    store_.reset();
    EXPECT_FALSE(fs::exists(missing));
  }
  EXPECT_EQ(RowsIn(planted), 1);
}

}  // namespace
}  // namespace tandril::peridb
