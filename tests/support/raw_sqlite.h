// Test support: SQLite itself, for what only another program would do to a database file
// (hold its write lock, add a trigger). Reached through dlopen so a test links nothing of it.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "common/module_loader.h"

namespace tandril::testsupport {

struct RawSqlite {
  using OpenFn = int (*)(const char *, void **);
  using ExecFn = int (*)(void *, const char *, void *, void *, char **);
  using CloseFn = int (*)(void *);

  void *lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  OpenFn open = host::FindFunction<OpenFn>(lib, "sqlite3_open");
  ExecFn exec = host::FindFunction<ExecFn>(lib, "sqlite3_exec");
  CloseFn close = host::FindFunction<CloseFn>(lib, "sqlite3_close");

  // Runs `sql` on the file at `path` and closes it again; false when any of it failed.
  bool Run(const std::string &path, const std::string &sql) const {
    void *db = nullptr;
    const bool ok = open != nullptr && open(path.c_str(), &db) == 0 &&
                    exec(db, sql.c_str(), nullptr, nullptr, nullptr) == 0;
    if (close != nullptr) {
      close(db);
    }
    return ok;
  }
};

// Overwrites everything after the file's first page (4096 bytes) with bytes no page holds;
// false when there is nothing after it.
inline bool DamageAllButFirstPage(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  in.close();
  if (bytes.size() <= 4096) {
    return false;
  }
  std::fill(bytes.begin() + 4096, bytes.end(), '\xA7');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

}  // namespace tandril::testsupport
