// libpq, loaded when a PostgreSQL location is first used: a SQLite file never maps it, nor
// what it pulls in (TLS, LDAP, Kerberos, SASL). The library's code calls the PQ functions as
// declared in libpq-fe.h; libpq_calls.cpp defines each one it uses as a call through to the
// loaded library. A PQ function not listed there fails to link: add it to the list.
#pragma once

#include <string>

namespace tandril::peridb {

// Loads libpq on the first call. Empty when it is there; otherwise the one line that says
// it is missing and how to get it. While it is missing, every PQ call returns nothing (a
// null pointer, 0, the first value of an enumeration) and changes nothing.
[[nodiscard]] const std::string &LibpqMissing();

}  // namespace tandril::peridb
