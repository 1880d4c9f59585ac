/*
 * Defines PostgreSQL client functions under their own libpq names, so the code that calls them is
 * written as if it were linked with the library. Each definition at the end passes its arguments
 * on to the function that Symbol finds by name in the library held by Loaded. The library is
 * loaded when Symbol or LibpqMissing is first called, not when the program starts, so a host that
 * uses only a local database file does without it. Both work from that one load, so the text
 * LibpqMissing returns describes the same attempt the calls depend on.
 */
#include "libpq_calls.h"

#include <libpq-fe.h>

#include "base/lazy_library.h"

namespace tandril::peridb {
namespace {

// The name Debian's libpq5 installs: the one major version whose calls are used here.
constexpr const char *kLibpq = "libpq.so.5";

// The static is set up on the first call, and threads that arrive meanwhile wait for it. Its
// result is kept for the life of the process, a failed load included: a library installed later is
// noticed only after a restart.
const LazyLibrary &Loaded() {
  static const LazyLibrary library =
      LoadLazyLibrary(kLibpq, "PostgreSQL locations need the client library", "libpq5");
  return library;
}

}  // namespace

// Outside the unnamed namespace because the definitions below stand at global scope and reach it
// by its qualified name.
void *Symbol(const char *name) {
  return LazySymbol(Loaded(), name);
}

// The reference points into the static library object, so it stays valid between calls and the
// text does not change.
const std::string &LibpqMissing() {
  return Loaded().missing;
}

}  // namespace tandril::peridb

// Each call looks its function up once. The definitions have the declarations' exact types,
// which the compiler checks against libpq-fe.h.
#define TANDRIL_LIBPQ_CALL(ret, name, params, args) \
  TANDRIL_LAZY_CALL(tandril::peridb::Symbol, ret, name, params, args)

// The parameters and the arguments are each wrapped in parentheses so that the preprocessor takes
// them as one macro argument despite their commas. The second list must repeat the names in the
// order of the first: the types do not catch every slip, as in PQgetvalue, where row and field are
// both int and would compile when swapped.
TANDRIL_LIBPQ_CALL(PGconn *, PQconnectdbParams,
                   (const char *const *keywords, const char *const *values, int expand),
                   (keywords, values, expand))
TANDRIL_LIBPQ_CALL(void, PQfinish, (PGconn * conn), (conn))
TANDRIL_LIBPQ_CALL(PQconninfoOption *, PQconninfoParse, (const char *conninfo, char **errmsg),
                   (conninfo, errmsg))
TANDRIL_LIBPQ_CALL(void, PQconninfoFree, (PQconninfoOption * options), (options))
TANDRIL_LIBPQ_CALL(ConnStatusType, PQstatus, (const PGconn *conn), (conn))
TANDRIL_LIBPQ_CALL(char *, PQerrorMessage, (const PGconn *conn), (conn))
TANDRIL_LIBPQ_CALL(int, PQconnectionNeedsPassword, (const PGconn *conn), (conn))
TANDRIL_LIBPQ_CALL(int, PQconnectionUsedPassword, (const PGconn *conn), (conn))
TANDRIL_LIBPQ_CALL(PQnoticeProcessor, PQsetNoticeProcessor,
                   (PGconn * conn, PQnoticeProcessor proc, void *arg), (conn, proc, arg))
TANDRIL_LIBPQ_CALL(PGresult *, PQexec, (PGconn * conn, const char *query), (conn, query))
TANDRIL_LIBPQ_CALL(PGresult *, PQprepare,
                   (PGconn * conn, const char *name, const char *query, int count,
                    const Oid *types),
                   (conn, name, query, count, types))
TANDRIL_LIBPQ_CALL(PGresult *, PQexecPrepared,
                   (PGconn * conn, const char *name, int count, const char *const *values,
                    const int *lengths, const int *formats, int resultFormat),
                   (conn, name, count, values, lengths, formats, resultFormat))
TANDRIL_LIBPQ_CALL(ExecStatusType, PQresultStatus, (const PGresult *res), (res))
TANDRIL_LIBPQ_CALL(char *, PQresultErrorMessage, (const PGresult *res), (res))
TANDRIL_LIBPQ_CALL(char *, PQresultErrorField, (const PGresult *res, int field), (res, field))
TANDRIL_LIBPQ_CALL(int, PQntuples, (const PGresult *res), (res))
TANDRIL_LIBPQ_CALL(char *, PQcmdTuples, (PGresult * res), (res))
TANDRIL_LIBPQ_CALL(char *, PQgetvalue, (const PGresult *res, int row, int field), (res, row, field))
TANDRIL_LIBPQ_CALL(int, PQgetlength, (const PGresult *res, int row, int field), (res, row, field))
TANDRIL_LIBPQ_CALL(void, PQclear, (PGresult * res), (res))
TANDRIL_LIBPQ_CALL(void, PQfreemem, (void *ptr), (ptr))
TANDRIL_LIBPQ_CALL(int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg))
TANDRIL_LIBPQ_CALL(int, PQsocket, (const PGconn *conn), (conn))
TANDRIL_LIBPQ_CALL(int, PQsendQuery, (PGconn * conn, const char *query), (conn, query))
TANDRIL_LIBPQ_CALL(int, PQsendPrepare,
                   (PGconn * conn, const char *name, const char *query, int count,
                    const Oid *types),
                   (conn, name, query, count, types))
TANDRIL_LIBPQ_CALL(int, PQsendQueryPrepared,
                   (PGconn * conn, const char *name, int count, const char *const *values,
                    const int *lengths, const int *formats, int resultFormat),
                   (conn, name, count, values, lengths, formats, resultFormat))
TANDRIL_LIBPQ_CALL(int, PQflush, (PGconn * conn), (conn))
TANDRIL_LIBPQ_CALL(int, PQconsumeInput, (PGconn * conn), (conn))
TANDRIL_LIBPQ_CALL(int, PQisBusy, (PGconn * conn), (conn))
TANDRIL_LIBPQ_CALL(PGresult *, PQgetResult, (PGconn * conn), (conn))
