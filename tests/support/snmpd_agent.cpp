/*
 * Drives a real snmpd through files in one temporary directory. The constructor writes two shell
 * handlers and the row number there, and Start writes a configuration that names the handlers and
 * launches the agent. The Set* calls later replace the files the handlers read on each request, so
 * an answer changes without a restart. With a list of fixed objects, the configuration holds them
 * as override lines and names no handler.
 */
#include "support/snmpd_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"

namespace tandril::testsupport {
namespace {

constexpr const char *kSnmpd = "/usr/sbin/snmpd";
// A try can fail because another process took the port between FreeUdpPort closing its socket and
// snmpd binding it; each new try picks a port afresh.
constexpr int kStartTries = 5;
constexpr auto kStartWait = std::chrono::seconds(10);

// The pass handler: snmpd runs it with -g OID (get) or -n OID (get next) and prints what it
// says (object, type, value) or, for no such object, nothing. Values are hex files, so a
// test may serve any bytes.
constexpr const char *kPassScript = R"(#!/bin/sh
dir=$(dirname "$0")
row=$(cat "$dir/row")
case "$2" in
  .1.3.6.1.4.1.2699.1.2.1.2.1.1.3|.1.3.6.1.4.1.2699.1.2.1.2.1.1.3.*)
    col=.1.3.6.1.4.1.2699.1.2.1.2.1.1.3; file=device_id;;
  .1.3.6.1.2.1.25.3.5.1.2|.1.3.6.1.2.1.25.3.5.1.2.*)
    col=.1.3.6.1.2.1.25.3.5.1.2; file=error_state;;
  .1.3.6.1.2.1.25.3.2.1.3|.1.3.6.1.2.1.25.3.2.1.3.*)
    col=.1.3.6.1.2.1.25.3.2.1.3; file=descr;;
  *) exit 0;;
esac
[ -f "$dir/$file" ] || exit 0
case "$1" in
  -g) [ "$2" = "$col.$row" ] || exit 0;;
  -n) [ "$2" = "$col" ] || [ "$2" = "$col.0" ] || exit 0;;
  *) exit 0;;
esac
echo "$col.$row"
echo octet
cat "$dir/$file"
echo
)";

// The Printer MIB handler: serves the objects of the file `mib`, one "OID TYPE VALUE" a line
// in the agent's order, as they stand when asked; a VALUE of @PATH is that file's first line
// (a counter kept elsewhere). With a file `delay`, it sleeps that many seconds first.
constexpr const char *kMibScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
[ -f "$dir/delay" ] && sleep "$(cat "$dir/delay")"
[ -f "$dir/mib" ] || exit 0
exec awk -v op="$1" -v want="$2" '
function before(a, b,   x, y, n, m, i) {
  n = split(a, x, "."); m = split(b, y, ".")
  for (i = 2; i <= n && i <= m; i++) {
    if (x[i] + 0 < y[i] + 0) return 1
    if (x[i] + 0 > y[i] + 0) return 0
  }
  return n < m
}
function answer(   v) {
  v = value
  if (substr(v, 1, 1) == "@") { getline v < substr(v, 2) }
  print oid; print type; print v; exit
}
{ oid = $1; type = $2; value = $0; sub(/^[^ ]+ [^ ]+ /, "", value) }
op == "-g" && oid == want { answer() }
op == "-n" && before(want, oid) { answer() }
' "$dir/mib"
)SH";

// Binds a throwaway socket so that the kernel chooses the port, then reads the number back. The
// result, 0 on any failure, is only known to be free up to the close; nothing reserves it for
// snmpd.
std::uint16_t FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return 0;
  }
  // Zeroed, so sin_port is 0, which asks bind for any unused port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

void WriteFile(const std::string &path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Writes bytes as snmpd's "octet" type wants them: the two bytes 0x40 0x00 become "40 00", and no
// bytes give an empty string.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative, and shifting it would index
    // before the start of kDigits.
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) {
      out.push_back(' ');
    }
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace

SnmpdAgent::SnmpdAgent(std::string community, std::uint32_t row)
    : SnmpdAgent(std::move(community), row, {}) {}

SnmpdAgent::SnmpdAgent(std::vector<MibObject> fixed) : SnmpdAgent("public", 1, std::move(fixed)) {}

// Both public constructors end here. An early return leaves ok_ false with the reason in error_,
// and the destructor still removes whatever directory was made.
SnmpdAgent::SnmpdAgent(std::string community, std::uint32_t row, std::vector<MibObject> fixed)
    : row_(row), fixed_(std::move(fixed)) {
  char pattern[] = "/tmp/tandril-snmpd-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  if (access(kSnmpd, X_OK) != 0) {
    error_ = std::string(kSnmpd) + " is not installed (apt-get install snmpd)";
    return;
  }
  WriteFile(dir_ + "/pass.sh", kPassScript);
  WriteFile(dir_ + "/mib.sh", kMibScript);
  WriteFile(dir_ + "/row", std::to_string(row_));
  // Stops at the first success. error_ may still hold an earlier try's message by then, so ok()
  // decides, not an empty error().
  for (int attempt = 0; attempt < kStartTries && !ok_; ++attempt) {
    ok_ = Start(community);
  }
}

bool SnmpdAgent::Start(const std::string &community) {
  port_ = FreeUdpPort();
  if (port_ == 0) {
    error_ = "no free UDP port on 127.0.0.1";
    return false;
  }
  const std::string conf = dir_ + "/snmpd.conf";
  std::string text = "agentaddress udp:127.0.0.1:" + std::to_string(port_) + "\n" + "rocommunity " +
                     community + " 127.0.0.1\n";
  // Three single columns go to pass.sh and the whole Printer MIB subtree to mib.sh. An empty fixed
  // list selects this mode.
  if (fixed_.empty()) {
    for (const char *column : {".1.3.6.1.4.1.2699.1.2.1.2.1.1.3", ".1.3.6.1.2.1.25.3.5.1.2",
                               ".1.3.6.1.2.1.25.3.2.1.3"}) {
      text += std::string("pass ") + column + " /bin/sh " + dir_ + "/pass.sh\n";
    }
    text += "pass .1.3.6.1.2.1.43 /bin/sh " + dir_ + "/mib.sh\n";
  }
  // One line per object, with each arc preceded by a dot: {1, 3, 6} with type "integer" and value
  // "4" becomes "override .1.3.6 integer 4".
  for (const MibObject &object : fixed_) {
    text += "override ";
    for (const std::uint32_t arc : object.oid) {
      text += "." + std::to_string(arc);
    }
    text += " " + object.type + " " + object.value + "\n";
  }
  WriteFile(conf, text);
  const std::string log = dir_ + "/snmpd.log";
  // The loop below takes the version line in this log as the sign of readiness, so text left from
  // an earlier try must not be there to match.
  std::filesystem::remove(log);
  // Only the pass handlers and the fixed objects: the agent's own MIB modules would claim
  // the Host Resources columns. No MIB files, no persistent state outside the directory.
  pid_ = StartLogged({"/usr/bin/env", "SNMP_PERSISTENT_DIR=" + dir_ + "/persist",
                      "MIBS=", "MIBDIRS=" + dir_, "HOME=" + dir_, kSnmpd, "-f", "-C", "-c", conf,
                      "-Lf", log, "-I", "pass,override,vacm_conf", "-p", dir_ + "/snmpd.pid"},
                     dir_ + "/stdout.log");
  if (pid_ < 0) {
    error_ = std::string("cannot start snmpd: ") + std::strerror(errno);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < until) {
    // Looked at before the log, so an agent that quit is reported at once with its own message
    // instead of after the full wait. Resetting pid_ keeps the destructor from stopping a process
    // that is gone.
    if (HasEnded(pid_)) {
      pid_ = -1;
      error_ = "snmpd ended at start: " + FileText(log);
      return false;
    }
    // It writes its version line once its port is bound and it serves.
    if (FileText(log).find("NET-SNMP version") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "snmpd did not start within 10 s: " + FileText(log);
  // The next try overwrites pid_, so this agent has to be stopped while its pid is still known.
  StopChild(pid_, std::chrono::seconds(2));
  pid_ = -1;
  return false;
}

// The agent goes first, since its handlers, log and configuration live in the directory.
// remove_all takes an error_code so that a failure does not throw out of the destructor.
SnmpdAgent::~SnmpdAgent() {
  if (pid_ > 0) {
    StopChild(pid_, std::chrono::seconds(5));
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// `name` must be one of the file names pass.sh chooses from. Without the file the script prints
// nothing, which means no such object; empty bytes still leave a file, so the object exists with
// an empty value.
void SnmpdAgent::SetValue(const char *name, std::optional<std::string_view> bytes) const {
  const std::string path = dir_ + "/" + name;
  if (!bytes) {
    std::filesystem::remove(path);
    return;
  }
  // Renamed into place: the handler never reads half a value.
  WriteFile(path + ".new", Hex(*bytes));
  std::filesystem::rename(path + ".new", path);
}

// Sorted by arc as numbers, because mib.sh answers get next with the first line that lies after
// the requested OID. Thus {1, 9} comes before {1, 10}, which sorting as text would reverse, and a
// walk would then skip objects.
void SnmpdAgent::SetPrinterMib(std::vector<MibObject> objects) const {
  std::sort(objects.begin(), objects.end(), [](const MibObject &a, const MibObject &b) {
    return std::lexicographical_compare(a.oid.begin(), a.oid.end(), b.oid.begin(), b.oid.end());
  });
  std::string text;
  for (const MibObject &object : objects) {
    for (const std::uint32_t arc : object.oid) {
      text += "." + std::to_string(arc);
    }
    text += " " + object.type + " " + object.value + "\n";
  }
  // As in SetValue, the rename lets a running handler see either the old list or the new one,
  // whole.
  WriteFile(dir_ + "/mib.new", text);
  std::filesystem::rename(dir_ + "/mib.new", dir_ + "/mib");
}

// Only mib.sh looks at this file, so the three pass.sh columns have no delay of their own.
// Fractions are kept: 0.5 is written as "0.500000".
void SnmpdAgent::SetDelaySeconds(double seconds) const {
  if (seconds <= 0) {
    std::filesystem::remove(dir_ + "/delay");
    return;
  }
  WriteFile(dir_ + "/delay", std::to_string(seconds));
}

void SnmpdAgent::SetDeviceId(std::optional<std::string_view> bytes) const {
  SetValue("device_id", bytes);
}
void SnmpdAgent::SetDescr(std::optional<std::string_view> bytes) const {
  SetValue("descr", bytes);
}
void SnmpdAgent::SetErrorState(std::optional<std::string_view> bytes) const {
  SetValue("error_state", bytes);
}

}  // namespace tandril::testsupport
