// Test support: a real snmpd, started in a fresh temporary directory on a free loopback UDP
// port, answering a network printer's objects (the IEEE 1284 device ID, hrDeviceDescr and
// hrPrinterDetectedErrorState of one printer row, and any Printer MIB objects) from files the
// test sets at any time. Nothing else of the agent is served. The destructor stops it and removes
// the directory; a missing snmpd or one that would not start makes ok() false with the reason in
// error(): tests fail on that, never skip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::testsupport {

class SnmpdAgent {
 public:
  // An object as snmpd serves it: TYPE "integer", "counter", "string", "octet" (hex bytes),
  // ...; below, a VALUE of "@PATH" is read from that file's first line when asked.
  struct MibObject {
    std::vector<std::uint32_t> oid;
    std::string type;
    std::string value;
  };

  // `community` is the only one it answers; `row` is the printer's table index.
  explicit SnmpdAgent(std::string community = "public", std::uint32_t row = 1);
  // An agent that has only `fixed` and answers them itself (snmpd's override objects, TYPE
  // "integer", "counter", "octet_str", ...): no handler runs, so it answers as fast as a
  // printer's agent would, for benchmarks. The Set* calls change nothing of it.
  explicit SnmpdAgent(std::vector<MibObject> fixed);
  ~SnmpdAgent();
  SnmpdAgent(const SnmpdAgent &) = delete;
  SnmpdAgent &operator=(const SnmpdAgent &) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string &error() const { return error_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::uint32_t row() const { return row_; }

  // What the agent answers from now on; nullopt: it has no such object. Any bytes.
  void SetDeviceId(std::optional<std::string_view> bytes) const;
  void SetDescr(std::optional<std::string_view> bytes) const;
  // hrPrinterDetectedErrorState's octets, e.g. "\x40\x00" for no paper.
  void SetErrorState(std::optional<std::string_view> bytes) const;

  // The Printer MIB objects (below 1.3.6.1.2.1.43) the agent has from now on (none before
  // the first call), as its pass handler gives them.
  void SetPrinterMib(std::vector<MibObject> objects) const;
  // Every Printer MIB answer waits this long first (0: none); the agent answers nothing else
  // meanwhile, as one busy with a slow handler.
  void SetDelaySeconds(double seconds) const;

 private:
  SnmpdAgent(std::string community, std::uint32_t row, std::vector<MibObject> fixed);
  void SetValue(const char *name, std::optional<std::string_view> bytes) const;
  bool Start(const std::string &community);

  std::string dir_;
  std::string error_;
  std::uint16_t port_ = 0;
  std::uint32_t row_ = 1;
  std::vector<MibObject> fixed_;
  int pid_ = -1;
  bool ok_ = false;
};

}  // namespace tandril::testsupport
