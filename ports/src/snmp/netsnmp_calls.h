// Whether the net-snmp library could be loaded (netsnmp_calls.cpp loads it when first used).
#pragma once

#include <string>

namespace tandril::snmp {

// Empty once the library is loaded; else why it cannot be, in one line.
[[nodiscard]] const std::string &NetSnmpMissing();

}  // namespace tandril::snmp
