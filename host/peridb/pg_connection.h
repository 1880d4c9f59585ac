// One libpq connection with bounded waits, and running one statement on it with bound
// parameters. Every failure is recorded as one line that names the location as shown (no
// password) and comes back as a DB_* code.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tandril::peridb {

// The bounds on every wait for the server, unless the location sets its own.
inline constexpr int kConnectTimeoutSeconds = 5;  // per address tried
inline constexpr int kStatementTimeoutMs = 5000;
inline constexpr int kTcpUserTimeoutMs = 10000;  // unacknowledged data on a dead link
inline constexpr int kKeepaliveIdleSeconds = 5;
inline constexpr int kKeepaliveIntervalSeconds = 2;
inline constexpr int kKeepaliveCount = 3;
// How much longer than the server's own bounds (statement, lock) this side waits for an
// answer: a server that stopped answering (stopped, hung, its link gone quiet) keeps no
// caller waiting beyond it. The connection is then dropped, which ends the statement on the
// server as soon as it runs again.
inline constexpr int kClientDeadlineMarginMs = 2000;

struct ResultClearer {
  void operator()(PGresult *result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultClearer>;

class PgConnection {
 public:
  PgConnection(const char *location, const char *shown);
  ~PgConnection();
  PgConnection(const PgConnection &) = delete;
  PgConnection &operator=(const PgConnection &) = delete;

  // Connects (again, when connected before) and sets the session's timeouts. DB_OK or the
  // failure: DB_ERROR_OPEN for a malformed location, DB_ERROR_ACCESS for a refused login,
  // DB_ERROR_UNREACHABLE for a server that cannot be reached.
  [[nodiscard]] int Connect(uint32_t lockTimeoutMs);
  [[nodiscard]] bool Connected() const;
  void SetLockTimeout(uint32_t milliseconds);
  // Forgets the connection without telling the server (it is a forked parent's).
  void Abandon();

  // Runs sql with the texts as $1, $2, ... On success *out holds the result; otherwise the
  // reason is recorded as "cannot <what> <location>: ..." and the code returned. A lost
  // connection is tried once more on a fresh one when retry is set (the statement must be
  // safe to run twice).
  [[nodiscard]] int Run(const char *what, const char *sql,
                        std::initializer_list<std::string_view> params, PgResult *out,
                        bool retry = true);

  // The SQLSTATE of the last failed Run, "" when none.
  const char *LastState() const { return state_; }
  const char *Shown() const { return shown_.c_str(); }

 private:
  int FailConnect();
  // Waits for the answer to what was just sent, within the client deadline; the last result,
  // or null (the reason then in timedOut_ or libpq's message).
  PgResult Exchange(bool sent);
  // Drops the connection after a deadline passed: the caller reports the server unreachable.
  void DropAfterDeadline();
  // The prepared statement's name for sql, preparing it first; empty after a failure (the
  // result is then in *failure).
  std::string Prepared(const char *sql, int count, PgResult *failure);
  int FailResult(const char *what, const PGresult *result);
  // libpq's text (null for none) as one line, with the location's secrets hidden.
  std::string Reason(const char *libpqText) const;
  static void KeepNotice(void *self, const char *message);
  // why, with the notice the server sent during the call, scrubbed of secrets.
  std::string WithNotice(std::string why) const;

  // Statements with parameters are prepared once per connection: the server then parses
  // and plans each only once. SQL text -> the name it was prepared under.
  std::unordered_map<std::string, std::string> prepared_;
  std::string location_;
  std::string shown_;
  std::vector<std::string> secrets_;  // from the location, only to keep them out of messages
  uint32_t lockTimeoutMs_ = 0;
  PGconn *conn_ = nullptr;
  std::string notice_;  // the last notice the server sent during the present call
  char state_[6] = "";
  bool timedOut_ = false;  // the last exchange passed the client deadline
};

// The text of an integer column ("" when NULL) as a number; 0 when it is not one.
[[nodiscard]] int64_t PgNumber(const PGresult *result, int row, int column);
[[nodiscard]] std::string_view PgText(const PGresult *result, int row, int column);

// Peripheral texts are stored as bytes (bytea): a device may report any bytes, and what it
// reported comes back unchanged. These give a bound parameter in bytea's hex form and read a
// bytea column back.
[[nodiscard]] std::string PgBytes(std::string_view bytes);
[[nodiscard]] std::string PgBytesColumn(const PGresult *result, int row, int column);

// Each row of `result`, up to `capacity`, into records[i]: zeroed, then filled by
// fill(result, row, records[i]). *total: every row, however many fit.
template <typename Record, typename Fill>
void CopyRows(const PGresult *result, Record *records, uint32_t capacity, uint32_t *total,
              Fill fill) {
  const uint32_t rows = static_cast<uint32_t>(PQntuples(result));
  for (uint32_t i = 0; i < rows && i < capacity; ++i) {
    std::memset(&records[i], 0, sizeof records[i]);
    fill(result, static_cast<int>(i), records[i]);
  }
  *total = rows;
}

}  // namespace tandril::peridb
