// Shared pieces of the database tests: a fresh directory per test with the database opened
// in it, direct SQLite access to the same file, and running code in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

#include "peridb/peridb_host.h"

#include "support/file_mode_override.h"

namespace tandril::peridb_test {

namespace fs = std::filesystem;

// Runs body in a forked child and returns its exit code (-1 when it did not exit normally).
// The child leaves with _exit, so nothing of the parent's is torn down twice.
int RunInChild(const std::function<int()> &body);

using testcommon::DropFileModeOverride;

// The file's bytes ("" when missing).
std::string ReadBytes(const fs::path &path);
void WriteBytes(const fs::path &path, const std::string &bytes);

// Runs sql on path through a connection of its own; fails the test on error.
void RawExec(const fs::path &path, const std::string &sql);
// The first column of the first row of sql on path, as a 64-bit number.
int64_t RawNumber(const fs::path &path, const std::string &sql);

// Each test gets a fresh directory and an open database in it.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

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
};

}  // namespace tandril::peridb_test
