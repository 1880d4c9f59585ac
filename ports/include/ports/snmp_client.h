// A small SNMP client: one GET or GETNEXT of a few objects from one agent, within a time
// budget, over UDP (SNMPv2c or v1, community-string access).
//
// Made for reading printers: the socket driver asks for the device ID and the error state,
// host tools for counters. Each call opens its own session and closes it again, so calls
// from several threads never share state; nothing is read from or written to the agent
// library's configuration or persistent files, and no MIB is loaded (objects are numeric).
// Never throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tandril::snmp {

// An object identifier, numerically: {1, 3, 6, 1, 2, 1, 25, ...}.
using Oid = std::vector<std::uint32_t>;

enum class Version { kV1, kV2c };

struct Agent {
  std::string address;  // numeric IPv4 or IPv6 address ("127.0.0.1", "::1"), no brackets
  std::uint16_t port = 161;
  std::string community = "public";
  Version version = Version::kV2c;
  std::uint32_t timeoutMs = 500;  // per attempt
  std::uint32_t retries = 1;      // attempts after the first
};

enum class ValueType {
  kMissing,  // the agent has no such object (noSuchObject, noSuchInstance, end of the MIB,
             // or a v1 noSuchName)
  kOctets,   // OCTET STRING (also an IpAddress or Opaque, as their bytes)
  kInteger,  // INTEGER, Counter32, Gauge32, TimeTicks, Counter64: `number`
  kOid,      // OBJECT IDENTIFIER: `oidValue`
  kNull,
};

struct Value {
  Oid oid;  // the object the answer is for (for GETNEXT: the next one after the request's)
  ValueType type = ValueType::kMissing;
  std::string octets;
  std::uint64_t number = 0;
  bool negative = false;  // kInteger: `number` is the magnitude of a negative INTEGER
  Oid oidValue;
};

enum class Status {
  kOk,        // `values` holds one answer per requested object, in order
  kNoAnswer,  // no answer within timeoutMs * (retries + 1)
  kRefused,   // the agent answered with an error for the whole request
  kFailed,    // no request went out (bad address, no socket): `error` says why
};

struct Reply {
  Status status = Status::kFailed;
  std::vector<Value> values;
  std::string error;
};

// Asks `agent` for `objects` in one request.
[[nodiscard]] Reply Get(const Agent &agent, std::span<const Oid> objects);
// Asks `agent` for the object after each of `objects`, in one request.
[[nodiscard]] Reply GetNext(const Agent &agent, std::span<const Oid> objects);

// Whether `oid` lies below `prefix` (a table column's rows lie below the column).
[[nodiscard]] bool IsBelow(const Oid &oid, const Oid &prefix);

}  // namespace tandril::snmp
