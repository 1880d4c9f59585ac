// The library shows the host only its DB calls, under a versioned SONAME.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include "peridb/db_fixture.h"

namespace tandril::peridb_test {
namespace {

// Looks up which loaded object holds DBAddEntry, so the file examined is the one this test really
// runs with. Gives an empty string when that fails, which the libperidb.so check then reports.
std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&DBAddEntry), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return info.dli_fname;
}

// Collects the command's standard output, final newline included; the result is empty if it cannot
// be started, and the exit status is not looked at.
std::string CommandOutput(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
      out.append(chunk, n);
    }
    pclose(pipe);
  }
  return out;
}

TEST(Exports, OnlyTheDatabaseCallsAreVisible) {
  const std::string lib = LibraryPath();
  ASSERT_NE(lib.find("libperidb.so"), std::string::npos) << lib;
  // nm lists the defined dynamic symbols, awk keeps the name column, and sed cuts the @version
  // suffix.
  std::string listing = CommandOutput("nm -D --defined-only '" + lib +
                                      "' | awk '{print $3}' | sed 's/@.*//' | sort -u");
  std::set<std::string> got;
  size_t start = 0;
  // Takes one name per newline and skips empty lines: "DBClose\nDBOpen\n" is cut at 0 to 7, then
  // from 8.
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) {
      got.insert(listing.substr(start, end - start));
    }
  }
  // Compared whole, so a missing call fails as much as an extra one.
  const std::set<std::string> want = {
      "DBAddEntry",
      "DBClose",
      "DBGetBusyTimeout",
      "DBGetConnectionType",
      "DBGetList",
      "DBGetLocalPort",
      "DBGetName",
      "DBGetRecord",
      "DBLastError",
      "DBSetNoticeHandler",
      "DBListRecords",
      "DBOpen",
      "DBPath",
      "DBRemoveEntry",
      "DBSetBusyTimeout",
      "DBListFleet",
      "DBImportRecord",
      "DBHostId",
      "DBRecordStatus",
      "DBStatusHistory",
      "DBListFleetStatus",
      "DBRecordCounter",
      "DBCounterHistory",
      "DBListFleetCounters",
      "DBSetInventory",
      "DBGetInventory",
      "DBSetSupplies",
      "DBGetSupplies",
      "DBListFleetSupplies",
      "DBListHostNames",
      "DBHostName",
      "DBImportCounters",
      "DBImportHostName",
  };
  EXPECT_EQ(got, want);
  std::string soname = CommandOutput("objdump -p '" + lib + "' | awk '/SONAME/ {print $2}'");
  // rfind at position 0 tests the prefix; the final dot demands a version after .so.
  EXPECT_EQ(soname.rfind("libperidb.so.", 0), 0u) << soname;
}

}  // namespace
}  // namespace tandril::peridb_test
