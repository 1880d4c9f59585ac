/*
 * Keeps the text of each thread's last failure, which the next Fail() on that thread overwrites,
 * and one notice handler shared by all threads.
 */
#include "db_error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

thread_local char tLastError[kErrorTextSize] = "";
std::atomic<void (*)(const char *)> gNoticeHandler{nullptr};

}  // namespace

int Fail(int code, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(tLastError, sizeof tLastError, format, args);
  va_end(args);
  return code;
}

int OutOfResources(const char *what) {
  return Fail(DB_ERROR_IO, "cannot %s: out of resources", what);
}

const char *LastError() {
  return tLastError;
}

void SetNoticeHandler(void (*handler)(const char *line)) {
  gNoticeHandler.store(handler);
}

void Notify(const std::string &line) {
  // Loaded once, so a handler cleared by another thread after the test cannot become a null call.
  if (auto *handler = gNoticeHandler.load()) {
    handler(line.c_str());
  }
}

}  // namespace tandril::peridb
