#include "pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_error.h"
#include "libpq_calls.h"
#include "location.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

// One line of libpq's text: its lines joined, the trailing newline gone.
std::string OneLine(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
    line.pop_back();
  }
  for (char &c : line) {
    if (c == '\n' || c == '\r' || c == '\t') {
      c = ' ';
    }
  }
  return line.empty() ? "no reason given" : line;
}

// The secrets a location carries: as libpq reads them, and as they are written there (a
// message about a malformed location quotes the token it could not read).
std::vector<std::string> SecretsOf(const char *location) {
  std::vector<std::string> secrets = SecretsAsWritten(location);
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(location, &error);
  PQfreemem(error);
  for (PQconninfoOption *o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (IsSecretKey(o->keyword) && o->val != nullptr) {
      secrets.emplace_back(o->val);
    }
  }
  PQconninfoFree(options);
  return secrets;
}

// The SQLSTATEs of faults that pass by themselves, as a server that is down comes back: the
// connection lost, too many sessions, a lock or a statement that timed out, a server
// shutting down or starting up, a standby not yet promoted.
bool IsTransient(std::string_view state) {
  constexpr std::string_view kTransient[] = {"53300", "55P03", "57014", "57P01",
                                             "57P02", "57P03", "25006"};
  return state.substr(0, 2) == "08" ||
         std::find(std::begin(kTransient), std::end(kTransient), state) != std::end(kTransient);
}

}  // namespace

// libpq hands the server's notices (and an error that arrives between statements, such as
// "terminating connection due to administrator command") to this instead of printing them:
// a host's stderr may be read by others (cupsd takes its backends' lines as messages). The
// last one goes into the reason of a call that then fails.
void PgConnection::KeepNotice(void *self, const char *message) {
  static_cast<PgConnection *>(self)->notice_ = message != nullptr ? message : "";
}

std::string PgConnection::WithNotice(std::string why) const {
  if (!notice_.empty()) {
    why += " (the server said: " + Reason(notice_.c_str()) + ")";
  }
  return why;
}

PgConnection::PgConnection(const char *location, const char *shown)
    : location_(location), shown_(shown), secrets_(SecretsOf(location)) {}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) {
    PQfinish(conn_);
  }
}

std::string PgConnection::Reason(const char *libpqText) const {
  // Secrets first: a line end inside one, once joined, would hide it from the search. Every
  // place of every secret is found in the text as libpq wrote it, and each stretch they
  // cover becomes one mask: hiding one secret first could break up another that overlaps it.
  const std::string_view text = libpqText != nullptr ? libpqText : "";
  std::vector<bool> hidden(text.size(), false);
  for (const std::string &secret : secrets_) {
    if (secret.empty()) {
      continue;
    }
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
      std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(at), secret.size(), true);
    }
  }
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      shown += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      shown += "***";
    }
  }
  return OneLine(std::move(shown));
}

int PgConnection::FailConnect() {
  const std::string why = WithNotice(Reason(conn_ != nullptr ? PQerrorMessage(conn_) : nullptr));
  int code = DB_ERROR_UNREACHABLE;
  if (conn_ != nullptr && (PQconnectionNeedsPassword(conn_) || PQconnectionUsedPassword(conn_) ||
                           why.find("authentication") != std::string::npos ||
                           why.find("permission denied") != std::string::npos ||
                           why.find("no pg_hba.conf entry") != std::string::npos)) {
    code = DB_ERROR_ACCESS;
  }
  if (conn_ != nullptr) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  return Fail(code, "cannot connect to %s: %s", shown_.c_str(), why.c_str());
}

int PgConnection::Connect(uint32_t lockTimeoutMs) {
  lockTimeoutMs_ = lockTimeoutMs;
  prepared_.clear();
  if (conn_ != nullptr) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  if (const std::string &missing = LibpqMissing(); !missing.empty()) {
    return Fail(DB_ERROR_OPEN, "cannot use the database location %s: %s", shown_.c_str(),
                missing.c_str());
  }
  char *parseError = nullptr;
  PQconninfoOption *parsed = PQconninfoParse(location_.c_str(), &parseError);
  if (parsed == nullptr) {
    const std::string why = Reason(parseError);
    PQfreemem(parseError);
    return Fail(DB_ERROR_OPEN, "cannot use the database location %s: %s", shown_.c_str(),
                why.c_str());
  }
  PQconninfoFree(parsed);
  // Our bounds come first, so the same keyword in the location (expanded from dbname)
  // overrides them.
  const std::string connect = std::to_string(kConnectTimeoutSeconds);
  const std::string tcp = std::to_string(kTcpUserTimeoutMs);
  const std::string idle = std::to_string(kKeepaliveIdleSeconds);
  const std::string interval = std::to_string(kKeepaliveIntervalSeconds);
  const std::string count = std::to_string(kKeepaliveCount);
  const char *keywords[] = {"connect_timeout",
                            "tcp_user_timeout",
                            "keepalives",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "application_name",
                            "dbname",
                            nullptr};
  const char *values[] = {connect.c_str(), tcp.c_str(),       "1",
                          idle.c_str(),    interval.c_str(),  count.c_str(),
                          "tandril",       location_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    return FailConnect();
  }
  PQsetNoticeProcessor(conn_, &PgConnection::KeepNotice, this);
  // Sends never block: every wait for the server is the deadline's (Exchange).
  if (PQsetnonblocking(conn_, 1) != 0) {
    return FailConnect();
  }
  const std::string statement = std::to_string(kStatementTimeoutMs);
  const std::string lock = std::to_string(lockTimeoutMs_);
  PgResult result;
  return Run("set up the session on",
             "SELECT set_config('statement_timeout', $1, false),"
             " set_config('lock_timeout', $2, false), set_config('bytea_output', 'hex', false)",
             {statement, lock}, &result, false);
}

bool PgConnection::Connected() const {
  return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::SetLockTimeout(uint32_t milliseconds) {
  lockTimeoutMs_ = milliseconds;
  if (Connected()) {
    PgResult result;
    (void)Run("set the lock timeout on", "SELECT set_config('lock_timeout', $1, false)",
              {std::to_string(milliseconds)}, &result, false);
  }
}

PgResult PgConnection::Exchange(bool sent) {
  timedOut_ = false;
  if (!sent) {
    return PgResult();
  }
  const int bound = static_cast<int>(std::max<uint32_t>(kStatementTimeoutMs, lockTimeoutMs_)) +
                    kClientDeadlineMarginMs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
  // Waits until libpq has the next result whole (false: the deadline passed, or the
  // connection failed).
  const auto ready = [&]() -> bool {
    for (;;) {
      const int flushed = PQflush(conn_);
      if (flushed < 0) {
        return false;
      }
      if (flushed == 0 && PQisBusy(conn_) == 0) {
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut_ = true;
        return false;
      }
      pollfd entry{PQsocket(conn_), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
      const int polled = poll(&entry, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno != EINTR) {
        return false;
      }
      if (polled > 0 && PQconsumeInput(conn_) == 0) {
        return false;
      }
    }
  };
  // Several statements in one text give a result each: the last one (or the first error,
  // after which the server runs none) is the answer.
  PgResult last;
  while (ready()) {
    PGresult *next = PQgetResult(conn_);
    if (next == nullptr) {
      return last;
    }
    last.reset(next);
  }
  if (timedOut_) {
    DropAfterDeadline();
  }
  return PgResult();
}

void PgConnection::DropAfterDeadline() {
  // Closing the connection is the cancel that cannot hang: a cancel request would need a
  // new connection to the same server that stopped answering.
  PQfinish(conn_);
  conn_ = nullptr;
  prepared_.clear();
}

std::string PgConnection::Prepared(const char *sql, int count, PgResult *failure) {
  if (auto found = prepared_.find(sql); found != prepared_.end()) {
    return found->second;
  }
  std::string name = "tandril_" + std::to_string(prepared_.size() + 1);
  PgResult made = Exchange(PQsendPrepare(conn_, name.c_str(), sql, count, nullptr) == 1);
  if (made == nullptr || PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
    *failure = std::move(made);
    return {};
  }
  prepared_.emplace(sql, name);
  return name;
}

void PgConnection::Abandon() {
  conn_ = nullptr;  // the parent's: neither closed nor told goodbye
}

int PgConnection::FailResult(const char *what, const PGresult *result) {
  if (timedOut_) {
    state_[0] = '\0';
    const int bound = static_cast<int>(std::max<uint32_t>(kStatementTimeoutMs, lockTimeoutMs_)) +
                      kClientDeadlineMarginMs;
    return Fail(DB_ERROR_UNREACHABLE,
                "cannot %s %s: the server gave no answer within %d ms; the connection is dropped",
                what, shown_.c_str(), bound);
  }
  const char *state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::snprintf(state_, sizeof state_, "%s", state != nullptr ? state : "");
  const std::string why =
      WithNotice(Reason(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_)));
  int code = DB_ERROR_IO;
  if (!Connected() || IsTransient(state_)) {
    code = DB_ERROR_UNREACHABLE;
  } else if (std::strcmp(state_, "42501") == 0) {
    code = DB_ERROR_ACCESS;
  }
  return Fail(code, "cannot %s %s: %s", what, shown_.c_str(), why.c_str());
}

int PgConnection::Run(const char *what, const char *sql,
                      std::initializer_list<std::string_view> params, PgResult *out, bool retry) {
  state_[0] = '\0';
  notice_.clear();
  timedOut_ = false;
  if (!Connected()) {
    if (int code = Connect(lockTimeoutMs_); code != DB_OK) {
      return code;
    }
  }
  // libpq takes terminated texts.
  std::vector<std::string> texts(params.begin(), params.end());
  std::vector<const char *> pointers;
  for (const std::string &text : texts) {
    pointers.push_back(text.c_str());
  }
  // Without parameters, a text of several statements (a schema step) runs as one.
  PgResult result;
  if (pointers.empty()) {
    result = Exchange(PQsendQuery(conn_, sql) == 1);
  } else {
    const int count = static_cast<int>(pointers.size());
    const std::string name = Prepared(sql, count, &result);
    if (!name.empty()) {
      result = Exchange(PQsendQueryPrepared(conn_, name.c_str(), count, pointers.data(), nullptr,
                                            nullptr, 0) == 1);
    }
  }
  const ExecStatusType status =
      result != nullptr ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    *out = std::move(result);
    return DB_OK;
  }
  // A server that let the deadline pass is not asked again at once: that would double the
  // wait.
  if (retry && !timedOut_ && !Connected() && Connect(lockTimeoutMs_) == DB_OK) {
    return Run(what, sql, params, out, false);
  }
  return FailResult(what, result.get());
}

int64_t PgNumber(const PGresult *result, int row, int column) {
  const char *text = PQgetvalue(result, row, column);
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}

std::string_view PgText(const PGresult *result, int row, int column) {
  return {PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column))};
}

std::string PgBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "\\x";
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  return hex;
}

std::string PgBytesColumn(const PGresult *result, int row, int column) {
  const std::string_view text = PgText(result, row, column);
  auto value = [](char c) -> int {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string bytes;
  if (text.substr(0, 2) != "\\x") {
    return bytes;  // bytea_output is hex for every session of ours
  }
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    const int high = value(text[i]);
    const int low = value(text[i + 1]);
    if (high < 0 || low < 0) {
      break;
    }
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace tandril::peridb
