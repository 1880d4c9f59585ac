// The last failure of the calling thread, as a result code and one line of text for the
// host's error messages. Kept in a fixed thread-local buffer: recording a failure never
// allocates, so it works when memory has run out.
#pragma once

#include <cstdint>
#include <string>

namespace tandril::peridb {

inline constexpr uint32_t kErrorTextSize = 512;

// Records the reason (printf-style) and returns code, so failures read `return Fail(...)`.
[[nodiscard]] int Fail(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));

// What a call records when memory or another resource ran out under it (a caught exception):
// "cannot WHAT: out of resources", DB_ERROR_IO.
[[nodiscard]] int OutOfResources(const char *what);

const char *LastError();

// The host's handler of notices (DBSetNoticeHandler), and passing it one line: nothing when
// the host set none.
void SetNoticeHandler(void (*handler)(const char *line));
void Notify(const std::string &line);

}  // namespace tandril::peridb
