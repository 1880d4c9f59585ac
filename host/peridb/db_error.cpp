/*
 * Keeps each thread's latest failure text in its own buffer, which the next Fail overwrites.
 */
#include "db_error.h"

#include <cstdarg>
#include <cstdio>

namespace tandril::peridb {
namespace {

thread_local char tLastError[kErrorTextSize] = "";

}  // namespace

int Fail(int code, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 bytes.
  std::vsnprintf(tLastError, sizeof tLastError, format, args);
  va_end(args);
  return code;
}

const char *LastError() {
  return tLastError;
}

}  // namespace tandril::peridb
