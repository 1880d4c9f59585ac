// serve: the read-only status pages over the peripheral database (host/serve).
#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/log.h"
#include "cli/verbs.h"
#include "common/escape.h"
#include "serve/host_check.h"
#include "serve/listener.h"
#include "serve/serve.h"

namespace tandril::cli {

// Checks the address and host names first, then opens the database and hands over to the server,
// so a usage error ends the command before anything is opened. The server reports back through two
// hooks, one for the address it listens on and one for its log lines. Unlike the verbs that talk
// to a printer, this one starts no module.
int RunServe(const GlobalOptions &global, const ServeOptions &options) {
  // A socket path wins: when one is given, options.listen is not even parsed.
  const host::Result<serve::ListenAddress> where = options.socket.empty()
                                                       ? serve::ParseListen(options.listen)
                                                       : serve::UnixListen(options.socket);
  if (!where) {
    return Fail(kExitUsage, where.error().message);
  }
  for (const std::string &name : options.allowHosts) {
    if (!serve::IsHostName(name)) {
      return Fail(kExitUsage, "--allow-host " + name + ": not a host name");
    }
  }
  if (const host::Result<void> opened = OpenDatabaseAt(global.dbPath); !opened) {
    return Fail(kExitNoModule, opened.error().message);
  }
  // Only a note: the server still starts on such an address.
  if (!serve::IsLoopback(*where)) {
    Note(
        "serving beyond this machine, without TLS or login: put a reverse proxy with both in "
        "front");
  }
  serve::ServeHooks hooks;
  hooks.listening = [](const std::string &shown) {
    std::printf("listening on %s\n", shown.c_str());
    // Standard output is usually block-buffered when it is a pipe or file, so without the flush a
    // program waiting for this line might not see it while the server runs.
    std::fflush(stdout);
  };
  // The server's own lines keep their program's name, so the journal tells them apart.
  hooks.log = [](const std::string &line) { LogLine("tandril serve: " + host::EscapeText(line)); };
  if (const host::Result<void> served = serve::RunServe(*where, options.allowHosts, hooks);
      !served) {
    return Fail(kExitFailed, served.error().message);
  }
  return kExitOk;
}

}  // namespace tandril::cli
