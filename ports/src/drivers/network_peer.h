// What a network_printer keeps beside its socket: where its SNMP agent is, the ID the value
// gave, and what the connection has learnt. Private to the driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/port_lines.h"
#include "ports/drivers/network_printer.h"
#include "ports/snmp_client.h"

namespace tandril::ports {

struct NetworkPrinter::Peer {
  // The lines are asked more often than the ID (after a stalled write, at every open):
  // a shorter wait for an agent that does not answer.
  static constexpr std::uint32_t kLinesTimeoutMs = 300;

  snmp::Agent agent;    // the printer's address, the community and port from the settings
  std::string givenId;  // from ?id=: nothing is asked then
  // Whether the host has sent anything: a PJL question then could land inside a job.
  std::atomic<bool> carried{false};

  std::mutex lock;  // the fields below
  bool idAsked = false;
  std::string id;
  bool agentSilent = false;
  PortLines lines;
  std::uint64_t linesAt = 0;  // monotonic ns when `lines` were read; 0: never
};

}  // namespace tandril::ports
