// This host's copy of its own rows on one server location: a SQLite file of the same schema
// as a host's own database, holding the server's identifiers, and the time the server last
// answered for it. The copy only ever follows the server; nothing in it is sent back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sqlite_queries.h"
#include "store.h"

namespace tandril::peridb {

// Rows that differ by less than this in their last-seen time, and a copy confirmed less than
// this long ago, are not written again: a repeated probe does not write the copy each time.
inline constexpr int64_t kReplicaLagSeconds = 60;

class Replica {
 public:
  // path: the file; location: the server's location as shown (no password), and host:
  // this host's name, both kept in the file so that it never answers for another.
  Replica(std::string path, std::string location, std::string host, uint32_t busyTimeoutMs);

  // Opens the file when it is not open yet; with create, makes it (and its directories)
  // when missing. False when there is no usable copy. Never records a failure: the copy
  // is kept on the side, and the calls' reasons stay the server's.
  bool Open(bool create);
  void SetBusyTimeout(uint32_t milliseconds);
  void Abandon();

  // When the server last answered for the copy (seconds since the epoch); 0 when never.
  [[nodiscard]] int64_t Synced() const { return synced_; }
  [[nodiscard]] const std::string &Path() const { return path_; }

  // Answering from the copy, with the store's contracts (each records its reason).
  [[nodiscard]] SqliteFile File() const { return SqliteFile{db_.get(), path_.c_str()}; }
  // The identifier the copy knows for (name, port, type); false when it knows none.
  [[nodiscard]] bool Find(std::string_view name, std::string_view port, std::string_view type,
                          PeripheralId *id);

  // Following the server (best effort: a copy that cannot be written stays as it was).
  // One row as the server has it now.
  void Put(const PeripheralRecord &row);
  // A registration the server answered: the row is written when the copy lacks it or
  // lags behind.
  void Registered(std::string_view name, std::string_view port, std::string_view type,
                  PeripheralId id);
  void Drop(PeripheralId id);
  // Every row of this host as the server has it now: the copy is made the same.
  void Mirror(const std::vector<PeripheralRecord> &rows);
  // True when ids are those of the rows this process last mirrored (a row's texts never
  // change under its identifier): the copy holds them, and is marked confirmed now and then.
  bool Holds(const std::vector<PeripheralNode> &ids);

 private:
  bool Claim(bool take);
  void Write(const std::vector<PeripheralRecord> &put, const std::vector<PeripheralId> &drop);

  std::string path_;
  std::string location_;
  std::string host_;
  uint32_t busyTimeoutMs_;
  Connection db_;
  bool cannotMake_ = false;  // a try to make or take the file failed
  int64_t synced_ = 0;
  std::vector<PeripheralRecord> mirrored_;  // the rows the last Mirror left in the copy
  // Identifiers this process wrote or found in the copy, with the last-seen time there.
  std::unordered_map<PeripheralId, int64_t> seen_;
};

}  // namespace tandril::peridb
