// Test support: a tandril-vprinter mounted in a temporary directory, and a temporary
// environment (registry file, database, shared-memory name) for the module under test.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vprinter/client.h"

namespace tandril::testsupport {

// Mounts tandril-vprinter (its path comes from the build) on a fresh temporary directory.
// The destructor unmounts it and removes the directory, whatever the test did. A missing
// /dev/fuse or a failed mount makes ok() false with the reason in error(); tests must
// fail, not skip, on that. The printer also ends when the thread that created the object
// ends (so a crashed test leaves no mount behind): create it where it is used.
class VPrinterMount {
 public:
  // kEveryone mounts with allow_other, so that other users (cupsd's lp) may use it too.
  enum class Access { kOwner, kEveryone };
  VPrinterMount() : VPrinterMount(Access::kOwner) {}
  // `listen`, when not empty: lp0 is also served on TCP at that "ADDR:PORT" (port 0: any
  // free one, then listenPort() says which).
  explicit VPrinterMount(Access access, std::string_view listen = {});
  ~VPrinterMount();
  VPrinterMount(const VPrinterMount &) = delete;
  VPrinterMount &operator=(const VPrinterMount &) = delete;

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  const std::string &dir() const { return client_.dir(); }
  // The mounted printer, for what the shorthands below do not cover.
  const vprinter::Client &client() const { return client_; }

  // MOUNT/lpN, for N = index 0..2.
  std::string DevicePath(int index) const { return client_.DevicePath(index); }

  // MOUNT/ctl/lpN/<file>.
  std::string CtlPath(int index, std::string_view file) const {
    return client_.CtlPath(index, file);
  }

  // The TCP port lp0 is served on (0 without `listen`).
  std::uint16_t listenPort() const { return client_.listenPort(); }

  // The process serving the mount (-1 when none).
  int pid() const { return client_.pid(); }

  // The control tree, MOUNT/ctl/lpN/<file>, by name (also one the printer does not have).
  // Writes replace the file's content (opened with O_TRUNC; the back channel appends
  // instead, and received is cleared by any write). ReadCtl gives an empty text when the
  // file cannot be read.
  bool WriteCtl(int index, std::string_view file, std::string_view content) const;
  std::string ReadCtl(int index, std::string_view file) const;
  bool WriteCtl(int index, vprinter::CtlFile file, std::string_view content) const {
    return WriteCtl(index, vprinter::CtlFileName(file), content);
  }
  std::string ReadCtl(int index, vprinter::CtlFile file) const {
    return ReadCtl(index, vprinter::CtlFileName(file));
  }

  // Shorthands for the control files.
  bool SetDeviceId(int index, std::string_view id) const {
    return WriteCtl(index, vprinter::CtlFile::kDeviceId, id);
  }
  bool SetWriteMode(int index, std::string_view mode) const {
    return WriteCtl(index, vprinter::CtlFile::kWriteMode, mode);
  }
  bool SetPresent(int index, bool present) const {
    return WriteCtl(index, vprinter::CtlFile::kPresent, present ? "1" : "0");
  }
  std::string Received(int index) const { return ReadCtl(index, vprinter::CtlFile::kReceived); }
  bool ClearReceived(int index) const { return WriteCtl(index, vprinter::CtlFile::kReceived, ""); }
  bool QueueBackchannel(int index, std::string_view bytes) const {
    return WriteCtl(index, vprinter::CtlFile::kBackchannel, bytes);
  }
  // normal | fail | swapped | uncounted | raw
  bool SetDeviceIdMode(int index, std::string_view mode) const {
    return WriteCtl(index, vprinter::CtlFile::kDeviceIdMode, mode);
  }
  bool SetPjl(int index, bool on) const {
    return WriteCtl(index, vprinter::CtlFile::kPjl, on ? "1" : "0");
  }
  // "CODE ONLINE DISPLAY", e.g. "10001 TRUE READY"
  bool SetStatus(int index, std::string_view status) const {
    return WriteCtl(index, vprinter::CtlFile::kStatus, status);
  }

 private:
  bool ok_ = false;
  std::string error_;
  std::string log_;
  vprinter::Client client_;
};

// A registry file, a database file and a shared-memory name of the test's own, exported as
// TANDRIL_REGISTRY, TANDRIL_DB and TANDRIL_SHM_NAME for as long as the object lives (and
// removed, with the shared-memory object, when it goes). Under tests/pg/with-server the
// database is the test server instead (TANDRIL_TEST_PG), with a TANDRIL_HOST_ID of its own.
// What the CUPS backend asks a printer of type Tandril once its job is out: the page counter.
inline constexpr std::string_view kJobEndQuery = "\x1b%-12345X@PJL INFO PAGECOUNT\r\n";

class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment &) = delete;
  TestEnvironment &operator=(const TestEnvironment &) = delete;

  // Writes the registry file: the two switches (dword 1 when on, absent when off) and,
  // when `printer` is given, Ports entries LPT1..LPT3 pointing at its lp0..lp2.
  void WriteRegistry(bool pjl, bool tzn, const VPrinterMount *printer) const;
  // The same with each port's value given (empty: no value), and `extra` lines appended
  // (further keys, as "[KEY]\n\"Name\"=...\n").
  void WriteRegistry(bool pjl, bool tzn, const std::array<std::string, 3> &ports,
                     std::string_view extra = {}) const;

  const std::string &dir() const { return dir_; }
  const std::string &registryPath() const { return registryPath_; }
  const std::string &dbPath() const { return dbPath_; }
  const std::string &shmName() const { return shmName_; }

 private:
  std::string dir_;
  std::string registryPath_;
  std::string dbPath_;
  std::string shmName_;
};

// Paths of the built artefacts, as the build configured them.
std::string ModulePath();    // libtandril.so
std::string VPrinterPath();  // tandril-vprinter
std::string CliPath();       // tandril

}  // namespace tandril::testsupport
