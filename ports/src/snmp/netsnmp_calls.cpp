// The net-snmp calls the SNMP client makes, loaded from the library when first used: a host
// that never asks a network printer does not map it (nor the TLS libraries it brings), and
// one where it is missing gets a reason instead of failing to start.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>

#include "base/lazy_library.h"

#include "snmp/netsnmp_calls.h"

namespace tandril::snmp {
namespace {

// The name Debian's libsnmp40 installs: the one major version whose calls are used here.
constexpr const char *kNetSnmp = "libnetsnmp.so.40";

const LazyLibrary &Loaded() {
  static const LazyLibrary library =
      LoadLazyLibrary(kNetSnmp, "network printers' SNMP needs", "libsnmp40");
  return library;
}

}  // namespace

void *NetSnmpSymbol(const char *name) {
  return LazySymbol(Loaded(), name);
}

const std::string &NetSnmpMissing() {
  return Loaded().missing;
}

}  // namespace tandril::snmp

// Each call looks its function up once. The definitions have the declarations' exact types,
// which the compiler checks against the net-snmp headers.
#define TANDRIL_NETSNMP_CALL(ret, name, params, args) \
  TANDRIL_LAZY_CALL(tandril::snmp::NetSnmpSymbol, ret, name, params, args)

TANDRIL_NETSNMP_CALL(int, netsnmp_ds_set_boolean, (int storeid, int which, int value),
                     (storeid, which, value))
TANDRIL_NETSNMP_CALL(void, snmp_disable_log, (void), ())
TANDRIL_NETSNMP_CALL(void, snmp_sess_init, (netsnmp_session * session), (session))
TANDRIL_NETSNMP_CALL(void *, snmp_sess_open, (netsnmp_session * session), (session))
TANDRIL_NETSNMP_CALL(int, snmp_sess_close, (void *session), (session))
TANDRIL_NETSNMP_CALL(netsnmp_pdu *, snmp_pdu_create, (int type), (type))
TANDRIL_NETSNMP_CALL(netsnmp_variable_list *, snmp_add_null_var,
                     (netsnmp_pdu * pdu, const oid *name, size_t length), (pdu, name, length))
TANDRIL_NETSNMP_CALL(int, snmp_sess_synch_response,
                     (void *session, netsnmp_pdu *pdu, netsnmp_pdu **response),
                     (session, pdu, response))
TANDRIL_NETSNMP_CALL(void, snmp_free_pdu, (netsnmp_pdu * pdu), (pdu))
TANDRIL_NETSNMP_CALL(const char *, snmp_errstring, (int error), (error))
