// Where an object lies among others: pure, for the decoders and the walk alike.
#include <algorithm>

#include "ports/mib_walk.h"
#include "ports/snmp_client.h"

namespace tandril::snmp {

bool IsBelow(const Oid &oid, const Oid &prefix) {
  return oid.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

bool OidBefore(const Oid &a, const Oid &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tandril::snmp
