// Test support for the Linux platform: a temporary directory with a registry file and a
// shared-memory name of the test's own, exported as TANDRIL_REGISTRY and TANDRIL_SHM_NAME
// while the object lives, and removed with the shared-memory object when it goes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "ports/shared_table.h"

namespace tandril::posixtest {

// Sets an environment variable and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
};

inline std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tandril-posix-XXXXXX").string();
  const char *made = mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

inline std::string UniqueShmName() {
  static std::atomic<int> counter{0};
  return "/tandril-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

class PosixTestEnv {
 public:
  PosixTestEnv()
      : dir_(MakeTempDir()),
        registry_(dir_ + "/registry.reg"),
        shmName_(UniqueShmName()),
        registryEnv_("TANDRIL_REGISTRY", registry_),
        shmEnv_("TANDRIL_SHM_NAME", shmName_) {
    posix::DetachPortTable();  // the next use attaches to this test's table
  }
  ~PosixTestEnv() {
    posix::DetachPortTable();
    shm_unlink(shmName_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PosixTestEnv(const PosixTestEnv &) = delete;
  PosixTestEnv &operator=(const PosixTestEnv &) = delete;

  const std::string &dir() const { return dir_; }
  const std::string &registryPath() const { return registry_; }
  const std::string &shmName() const { return shmName_; }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // Writes the registry file with these raw value lines under the Ports key, e.g.
  // {"LPT1", "\"/dev/pts/3\""} or {"LPT2", "dword:00000001"}.
  void WritePortValues(const std::map<std::string, std::string> &values) const {
    std::ofstream out(registry_, std::ios::trunc);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\r\n";
    for (const auto &[name, data] : values) {
      out << '"' << name << "\"=" << data << "\r\n";
    }
  }

  // Maps ports to device paths, LPT1 being index 0.
  void MapPorts(const std::map<int, std::string> &paths) const {
    std::map<std::string, std::string> values;
    for (const auto &[index, path] : paths) {
      values["LPT" + std::to_string(index + 1)] = '"' + path + '"';
    }
    WritePortValues(values);
  }

 private:
  std::string dir_;
  std::string registry_;
  std::string shmName_;
  ScopedEnv registryEnv_;
  ScopedEnv shmEnv_;
};

}  // namespace tandril::posixtest
