// Test support: a real snmpd, started in a fresh temporary directory on a free loopback UDP
// port, answering a network printer's objects (the IEEE 1284 device ID, hrDeviceDescr and
// hrPrinterDetectedErrorState of one printer row) from files the test sets at any time.
// Nothing else of the agent is served. The destructor stops it and removes the directory; a
// missing snmpd or one that would not start makes ok() false with the reason in error():
// tests fail on that, never skip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::testsupport {

class SnmpdAgent {
 public:
  // `community` is the only one it answers; `row` is the printer's table index.
  explicit SnmpdAgent(std::string community = "public", std::uint32_t row = 1);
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

 private:
  void SetValue(const char *name, std::optional<std::string_view> bytes) const;
  bool Start(const std::string &community);

  std::string dir_;
  std::string error_;
  std::uint16_t port_ = 0;
  std::uint32_t row_ = 1;
  int pid_ = -1;
  bool ok_ = false;
};

}  // namespace tandril::testsupport
