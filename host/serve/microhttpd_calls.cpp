/*
 * Defines the libmicrohttpd functions the server calls, each passing its arguments to the function
 * in a library loaded at run time. All of them find their target through Symbol, which shares one
 * library object with MicrohttpdMissing. Functions with fixed arguments come from a macro; the two
 * variadic ones are written out, because C++ cannot hand a C-style "..." on to another call.
 */
#include "serve/microhttpd_calls.h"

#include <microhttpd.h>

#include <cstdarg>

#include "base/lazy_library.h"

namespace tandril::serve {
namespace {

// The name Debian's libmicrohttpd12 installs.
constexpr const char *kMicrohttpd = "libmicrohttpd.so.12";

// The first caller loads the library, and threads that come at the same moment wait for it. The
// outcome is kept for the life of the process, so a library found missing is not looked for again.
const LazyLibrary &Loaded() {
  static const LazyLibrary library =
      LoadLazyLibrary(kMicrohttpd, "tandril serve needs the HTTP library", "libmicrohttpd12");
  return library;
}

}  // namespace

void *Symbol(const char *name) {
  return LazySymbol(Loaded(), name);
}

// The reference stays valid after the call because the object behind it is static.
const std::string &MicrohttpdMissing() {
  return Loaded().missing;
}

}  // namespace tandril::serve

// Each call looks its function up once. The definitions have the declarations' exact types,
// which the compiler checks against microhttpd.h.
#define TANDRIL_MHD_CALL(ret, name, params, args) \
  TANDRIL_LAZY_CALL(tandril::serve::Symbol, ret, name, params, args)

TANDRIL_MHD_CALL(enum MHD_Result, MHD_add_response_header,
                 (struct MHD_Response * response, const char *header, const char *content),
                 (response, header, content))
TANDRIL_MHD_CALL(struct MHD_Response *, MHD_create_response_from_iovec,
                 (const struct MHD_IoVec *iov, unsigned int iovcnt,
                  MHD_ContentReaderFreeCallback free, void *cls),
                 (iov, iovcnt, free, cls))
TANDRIL_MHD_CALL(void, MHD_destroy_response, (struct MHD_Response * response), (response))
TANDRIL_MHD_CALL(int, MHD_get_connection_values,
                 (struct MHD_Connection * connection, enum MHD_ValueKind kind,
                  MHD_KeyValueIterator iterator, void *cls),
                 (connection, kind, iterator, cls))
TANDRIL_MHD_CALL(const char *, MHD_lookup_connection_value,
                 (struct MHD_Connection * connection, enum MHD_ValueKind kind, const char *key),
                 (connection, kind, key))
TANDRIL_MHD_CALL(enum MHD_Result, MHD_lookup_connection_value_n,
                 (struct MHD_Connection * connection, enum MHD_ValueKind kind, const char *key,
                  size_t keySize, const char **value, size_t *valueSize),
                 (connection, kind, key, keySize, value, valueSize))
TANDRIL_MHD_CALL(enum MHD_Result, MHD_queue_response,
                 (struct MHD_Connection * connection, unsigned int status,
                  struct MHD_Response *response),
                 (connection, status, response))
TANDRIL_MHD_CALL(void, MHD_stop_daemon, (struct MHD_Daemon * daemon), (daemon))

// The two calls that take variable arguments. The server asks for connection facts that
// take none beyond the type.
extern "C" const union MHD_ConnectionInfo *MHD_get_connection_info(
    struct MHD_Connection *connection, enum MHD_ConnectionInfoType type, ...) {
  // The pointer keeps the variadic type, since a variadic function must be called through one.
  static const auto call = reinterpret_cast<decltype(&MHD_get_connection_info)>(
      tandril::serve::Symbol("MHD_get_connection_info"));
  return call != nullptr ? call(connection, type) : nullptr;
}

// Options go on through the library's own va_list entry.
extern "C" struct MHD_Daemon *MHD_start_daemon(unsigned int flags, uint16_t port,
                                               MHD_AcceptPolicyCallback apc, void *apcCls,
                                               MHD_AccessHandlerCallback dh, void *dhCls, ...) {
  // The symbol looked up is not the function's own name: MHD_start_daemon_va takes the options as
  // a va_list, which can be passed on.
  static const auto call = reinterpret_cast<decltype(&MHD_start_daemon_va)>(
      tandril::serve::Symbol("MHD_start_daemon_va"));
  // HttpServer::Start turns this null into its Error.
  if (call == nullptr) {
    return nullptr;
  }
  va_list options;
  // Reading starts after dhCls, the last named parameter, and the caller's list must finish with
  // MHD_OPTION_END, as nothing else marks where it stops.
  va_start(options, dhCls);
  MHD_Daemon *daemon = call(flags, port, apc, apcCls, dh, dhCls, options);
  va_end(options);
  return daemon;
}
