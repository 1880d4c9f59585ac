// tandril-bench-dbjob: the database calls a CUPS job makes on a file database, in the order
// the backend makes them, in a process of its own (a job is one): open, the peripheral on
// LPT1, the module's port and name look-ups at the channel's open, the printer's status
// with the job as holder, its page count, close. Prints the milliseconds of each phase and
// their sum on one line: "open find lookups status count close total".
// Usage: tandril-bench-dbjob JOB-NUMBER PAGES (TANDRIL_DB names the file)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/database.h"
#include "common/status_record.h"
#include "tandril/peridb_host.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tandril-bench-dbjob JOB-NUMBER PAGES\n");
    return 2;
  }
  const std::uint64_t pages = std::strtoull(argv[2], nullptr, 10);
  const Clock::time_point start = Clock::now();
  if (!tandril::host::OpenDatabase("")) {
    std::fprintf(stderr, "tandril-bench-dbjob: cannot open: %s\n",
                 tandril::host::DatabaseError().c_str());
    return 1;
  }
  const Clock::time_point opened = Clock::now();
  const auto printer = tandril::host::FindOnPort(0);
  if (!printer || !*printer) {
    std::fprintf(stderr, "tandril-bench-dbjob: no printer on LPT1\n");
    return 1;
  }
  const PeripheralId id = (*printer)->id;
  const Clock::time_point found = Clock::now();
  char port[DB_LOCAL_PORT_SIZE];
  std::uint32_t size = sizeof port;
  char name[DB_NAME_SIZE];
  (void)DBGetLocalPort(id, port, &size);
  (void)DBGetName(id, name);
  const Clock::time_point looked = Clock::now();
  tandril::host::PjlStatus status;
  status.code = 10001;
  status.display = "READY";
  status.online = true;
  const std::string holder = std::string("cups job ") + argv[1];
  if (!tandril::host::RecordStatus(id, tandril::host::StatusRecordFrom(status, holder))) {
    std::fprintf(stderr, "tandril-bench-dbjob: status: %s\n",
                 tandril::host::DatabaseError().c_str());
    return 1;
  }
  const Clock::time_point recorded = Clock::now();
  if (!tandril::host::RecordCounter(id, pages)) {
    std::fprintf(stderr, "tandril-bench-dbjob: count: %s\n",
                 tandril::host::DatabaseError().c_str());
    return 1;
  }
  const Clock::time_point counted = Clock::now();
  DBClose();
  const Clock::time_point closed = Clock::now();
  std::printf("%.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", Ms(start, opened), Ms(opened, found),
              Ms(found, looked), Ms(looked, recorded), Ms(recorded, counted), Ms(counted, closed),
              Ms(start, closed));
  return 0;
}
