// Shared pieces of the database tests: a fresh directory per test with the database opened
// in it, direct SQLite access to the same file, and running code in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tandril/peridb_host.h"

#include "support/child_process.h"
#include "support/file_mode_override.h"

namespace tandril::peridb_test {

namespace fs = std::filesystem;

// Code run in forked children (support/child_process.h): RunInChild, and its two halves
// StartChild and WaitChild for tests that run several children at once.
using testsupport::RunInChild;
using testsupport::StartChild;
using testsupport::WaitChild;

using testcommon::DropFileModeOverride;

// Sets (or, with nullopt, unsets) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      old_ = old;
    }
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  void Set(const std::optional<std::string> &value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char *name_;
  std::optional<std::string> old_;
};

// The file's bytes ("" when missing).
std::string ReadBytes(const fs::path &path);
void WriteBytes(const fs::path &path, const std::string &bytes);

// Runs sql on path through a connection of its own; fails the test on error.
void RawExec(const fs::path &path, const std::string &sql);
// The same for sql that is meant to fail: its error, "" when it went through.
std::string RawExecError(const fs::path &path, const std::string &sql);
// The first column of the first row of sql on path, as a 64-bit number.
int64_t RawNumber(const fs::path &path, const std::string &sql);

// The PostgreSQL database the store contract tests run against instead of a file: the
// connection string in TANDRIL_TEST_PG, null when unset (the tests then use a file).
const char *ServerUnderTest();
// Runs sql on that server through a connection of its own; fails the test on error.
void ServerExec(const std::string &sql);
std::string ServerExecError(const std::string &sql);
int64_t ServerNumber(const std::string &sql);

// Each test gets a fresh directory and an open database: a file in it, or the server's
// database emptied.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool OnServer() const { return ServerUnderTest() != nullptr; }
  // DBOpen of the store under test.
  void Reopen() { ASSERT_EQ(DBOpen(location_.c_str()), DB_OK) << DBLastError(); }
  // Runs sql on the store under test behind the library's back (close the library first).
  void Exec(const std::string &sql) { OnServer() ? ServerExec(sql) : RawExec(db_, sql); }
  int64_t Number(const std::string &sql) {
    return OnServer() ? ServerNumber(sql) : RawNumber(db_, sql);
  }

  PeripheralId Add(const std::string &name, const std::string &port = "LPT1",
                   const std::string &type = "Tandril") {
    return DBAddEntry(0, name.c_str(), port.c_str(), type.c_str());
  }
  std::string Name(PeripheralId id) {
    char buffer[DB_NAME_SIZE];
    DBGetName(id, buffer);
    return buffer;
  }
  uint32_t Total() {
    uint32_t total = 0;
    EXPECT_EQ(DBListRecords(nullptr, 0, &total), DB_OK) << DBLastError();
    return total;
  }

  fs::path dir_;
  fs::path db_;
  std::optional<ScopedEnv> state_;
  std::string location_;  // what DBOpen was given: db_, or the server's connection string
};

}  // namespace tandril::peridb_test
