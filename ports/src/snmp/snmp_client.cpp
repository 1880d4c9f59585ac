/*
 * Carries out one SNMP GET or GETNEXT through net-snmp and copies the answer into plain values
 * that own their data. Get and GetNext go through Guarded, which stops exceptions, to Ask, which
 * opens a session for this one call, sends, retries on timeout and converts each variable. Nothing
 * of the library's outlives the call, apart from its global switches.
 */
#include "ports/snmp_client.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <memory>

#include <mutex>
#include "snmp/netsnmp_calls.h"

namespace tandril::snmp {
namespace {

// The agent library's global switches, set once before its first session: it must read no
// configuration file and keep no persistent state (a host's HOME and /var stay untouched).
void QuietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    // Errors come back in the reply; the library itself must not write to the host's stderr.
    snmp_disable_log();
  });
}

struct SessionCloser {
  void operator()(void *session) const { snmp_sess_close(session); }
};
struct PduFreer {
  void operator()(netsnmp_pdu *pdu) const { snmp_free_pdu(pdu); }
};

// Copies one library variable, so that the result stays good after the response PDU is freed. A
// null value pointer leaves the type set and the value at its default.
Value FromVariable(const netsnmp_variable_list &v) {
  Value out;
  out.oid.assign(v.name, v.name + v.name_length);
  switch (v.type) {
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      out.type = ValueType::kOctets;
      if (v.val.string != nullptr) {
        out.octets.assign(reinterpret_cast<const char *>(v.val.string), v.val_len);
      }
      break;
    case ASN_INTEGER:
      out.type = ValueType::kInteger;
      if (v.val.integer != nullptr) {
        const long n = *v.val.integer;
        out.negative = n < 0;
        // Negating the lowest long directly would overflow, so 1 is added before negating and
        // again after: for -5, -(-5 + 1) is 4, plus 1 gives 5.
        out.number =
            n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
      }
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
      out.type = ValueType::kInteger;
      if (v.val.integer != nullptr) {
        // These types are 32 bits wide but arrive in a long; the cast drops any higher,
        // sign-extended bits.
        out.number = static_cast<std::uint32_t>(*v.val.integer);
      }
      break;
    case ASN_COUNTER64:
      out.type = ValueType::kInteger;
      if (v.val.counter64 != nullptr) {
        // The library keeps the two 32-bit halves apart, each possibly in a wider type; the cast
        // on the low half keeps stray upper bits out of the high one.
        out.number = (static_cast<std::uint64_t>(v.val.counter64->high) << 32) |
                     static_cast<std::uint32_t>(v.val.counter64->low);
      }
      break;
    case ASN_OBJECT_ID:
      out.type = ValueType::kOid;
      if (v.val.objid != nullptr) {
        // val_len counts bytes, not numbers: with an 8-byte oid, 24 bytes are 3 elements.
        out.oidValue.assign(v.val.objid, v.val.objid + v.val_len / sizeof(oid));
      }
      break;
    case ASN_NULL:
      out.type = ValueType::kNull;
      break;
    default:  // SNMP_NOSUCHOBJECT, SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW, unknown types
      out.type = ValueType::kMissing;
      break;
  }
  return out;
}

Reply Ask(const Agent &agent, std::span<const Oid> objects, int command) {
  Reply reply;
  if (!NetSnmpMissing().empty()) {
    reply.error = NetSnmpMissing();
    return reply;
  }
  QuietLibrary();
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = agent.version == Version::kV1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
  // Only an IPv6 address holds a colon, and it needs brackets to keep the port apart: "::1" with
  // port 161 becomes "udp6:[::1]:161".
  const bool v6 = agent.address.find(':') != std::string::npos;
  std::string peer = (v6 ? "udp6:[" + agent.address + "]" : "udp:" + agent.address) + ":" +
                     std::to_string(agent.port);
  // `settings` only points at `peer` and `community`, so both strings must live until
  // snmp_sess_open has made its own copies.
  settings.peername = peer.data();
  std::string community = agent.community;
  settings.community = reinterpret_cast<u_char *>(community.data());
  settings.community_len = community.size();
  // The library counts in microseconds: 1500 ms becomes 1500000.
  settings.timeout = static_cast<long>(agent.timeoutMs) * 1000;
  // The library doubles its wait at each retry: the attempts are made here instead, each
  // with the same wait, so that the whole exchange keeps to timeoutMs * (retries + 1).
  settings.retries = 0;
  const std::unique_ptr<void, SessionCloser> session(snmp_sess_open(&settings));
  if (!session) {
    reply.error = "cannot open an SNMP session to " + peer;
    return reply;
  }
  // Copied into the library's own oid type, whose width need not match that of Oid's elements,
  // once for all attempts.
  std::vector<std::vector<oid>> names;
  for (const Oid &object : objects) {
    names.emplace_back(object.begin(), object.end());
  }
  int status = STAT_TIMEOUT;
  netsnmp_pdu *raw = nullptr;
  // Only a timeout is tried again; any other outcome ends the loop. With retries at 2 there are up
  // to 3 sends.
  for (std::uint32_t attempt = 0; attempt <= agent.retries && status == STAT_TIMEOUT; ++attempt) {
    // Each attempt needs a new request, because the previous one was handed over to the library.
    netsnmp_pdu *request = snmp_pdu_create(command);
    if (request == nullptr) {
      reply.error = "out of memory";
      return reply;
    }
    for (const std::vector<oid> &name : names) {
      snmp_add_null_var(request, name.data(), name.size());
    }
    // The request is the library's from here on, whatever the outcome.
    status = snmp_sess_synch_response(session.get(), request, &raw);
    // Freed here because the next attempt would overwrite the pointer.
    if (status == STAT_TIMEOUT && raw != nullptr) {
      snmp_free_pdu(raw);
      raw = nullptr;
    }
  }
  const std::unique_ptr<netsnmp_pdu, PduFreer> response(raw);
  if (status == STAT_TIMEOUT) {
    reply.status = Status::kNoAnswer;
    return reply;
  }
  if (status != STAT_SUCCESS || !response) {
    reply.error = "no SNMP exchange with " + peer;
    return reply;
  }
  if (response->errstat == SNMP_ERR_NOSUCHNAME && agent.version == Version::kV1) {
    // v1 fails the whole request for one missing object: each then reads as missing.
    reply.status = Status::kOk;
    for (const Oid &object : objects) {
      Value missing;
      missing.oid = object;
      reply.values.push_back(std::move(missing));
    }
    return reply;
  }
  if (response->errstat != SNMP_ERR_NOERROR) {
    reply.status = Status::kRefused;
    reply.error = snmp_errstring(static_cast<int>(response->errstat));
    return reply;
  }
  for (const netsnmp_variable_list *v = response->variables; v != nullptr; v = v->next_variable) {
    reply.values.push_back(FromVariable(*v));
  }
  // Callers match values to objects by position, as AskPrinter does with values[0] and values[1],
  // so a reply of another length is refused whole and its values dropped.
  if (reply.values.size() != objects.size()) {
    reply.status = Status::kRefused;
    reply.error = "the agent answered for another number of objects";
    reply.values.clear();
    return reply;
  }
  reply.status = Status::kOk;
  return reply;
}

// Turns an exception, such as a failed allocation while copying values, into an error reply; the
// session and response are released by their owners as the stack unwinds.
Reply Guarded(const Agent &agent, std::span<const Oid> objects, int command) {
  try {
    return Ask(agent, objects, command);
  } catch (...) {
    Reply reply;
    reply.error = "out of memory";
    return reply;
  }
}

}  // namespace

Reply Get(const Agent &agent, std::span<const Oid> objects) {
  return Guarded(agent, objects, SNMP_MSG_GET);
}

Reply GetNext(const Agent &agent, std::span<const Oid> objects) {
  return Guarded(agent, objects, SNMP_MSG_GETNEXT);
}

}  // namespace tandril::snmp
