// tandril: the host command line. Parses the command line and hands over to one verb.
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/exit_codes.h"
#include "cli/time_option.h"
#include "cli/verbs.h"

namespace tandril::cli {
namespace {

struct Parsed {
  GlobalOptions global;
  std::string registryPath;
  DiscoverOptions discover;
  PrintOptions print;
  StatusOptions status;
  ConfigOptions config;
  ListOptions list;
  DbCopyOptions copy;
  ServeOptions serve;
};

// The check of a time option, on the text as CLI11 will convert it.
CLI::Validator Seconds(bool zeroAllowed) {
  return CLI::Validator(
      [zeroAllowed](std::string &text) {
        double seconds = 0;
        if (!CLI::detail::lexical_cast(text, seconds)) {
          return std::string("not a number of seconds");
        }
        return TimeOptionError(seconds, zeroAllowed);
      },
      "", "SECONDS");
}

CLI::App *Verb(CLI::App &app, const std::string &name, const std::string &what) {
  CLI::App *verb = app.add_subcommand(name, what);
  verb->footer(std::string(kExitCodeHelp));
  return verb;
}

int Run(int argc, char **argv) {
  Parsed p;
  CLI::App app{
      "The host of the Tandril printer transport: finds printers on LPT1-LPT3, "
      "shows and sets the module's settings, prints, asks printers for status.",
      "tandril"};
  app.footer(std::string(kExitCodeHelp));
  app.require_subcommand(1);
  // Global options may also follow the verb.
  app.fallthrough();
  app.add_option("--module", p.global.modulePath,
                 "the transport module to load (default: libtandril.so.0 beside this program, "
                 "then the installed one)")
      ->type_name("PATH");
  app.add_option("--db", p.global.dbPath,
                 "the peripheral database: a file, or a postgresql:// URI or key=value string "
                 "for a server (default: $TANDRIL_DB, else "
                 "$XDG_STATE_HOME/tandril/peripherals.db)")
      ->type_name("LOCATION");
  app.add_option("--registry", p.registryPath,
                 "the registry file with the module's settings (default: $TANDRIL_REGISTRY, "
                 "else /etc/tandril/registry.reg)")
      ->type_name("PATH");
  app.add_flag("--json", p.global.json, "output for scripts: one JSON value on stdout");

  CLI::App *discover = Verb(app, "discover", "find the printers the module reaches");
  discover->add_option("--port", p.discover.port, "probe only this port (LPT1, LPT2 or LPT3)")
      ->type_name("PORT");
  discover->add_flag("--rescan", p.discover.rescan,
                     "probe the ports even when the database already holds peripherals");

  CLI::App *list = Verb(app, "list", "every peripheral in the database, of every transport");
  list->add_flag("--all-hosts", p.list.allHosts,
                 "every host's peripherals in a shared database, with the host of each");

  CLI::App *db = Verb(app, "db", "work on peripheral databases");
  db->require_subcommand(1);
  CLI::App *copy = Verb(*db, "copy",
                        "copy one database's peripherals into another (a file or a server), "
                        "keeping first-seen times; running it again changes nothing");
  copy->add_option("FROM", p.copy.from, "the database to read")->required();
  copy->add_option("TO", p.copy.to, "the database to add to")->required();

  const std::string atMost = fmt::format(" (at most {} s)", kMaxOptionSeconds);
  CLI::App *print = Verb(app, "print", "send a file to a printer");
  print->add_option("ID", p.print.id, "the peripheral's id (see discover)")->required();
  print->add_option("FILE", p.print.file, "the file to send, or - for standard input")->required();
  print
      ->add_option("--stall-timeout", p.print.stallSeconds,
                   "give up when the printer has taken nothing for this long" + atMost)
      ->type_name("SECONDS")
      ->check(Seconds(false))
      ->capture_default_str();
  print
      ->add_option("--answer-wait", p.print.answerWaitSeconds,
                   "after the last byte, keep showing the printer's answers this long" + atMost)
      ->type_name("SECONDS")
      ->check(Seconds(true))
      ->capture_default_str();

  CLI::App *status = Verb(app, "status", "ask a printer for its PJL status");
  status->add_option("ID", p.status.id, "the peripheral's id (see discover)")->required();
  status
      ->add_option("--timeout", p.status.timeoutSeconds, "how long to wait for the answer" + atMost)
      ->type_name("SECONDS")
      ->check(Seconds(false))
      ->capture_default_str();
  status->add_flag("--raw", p.status.raw, "show the printer's answer as received (escaped)");

  CLI::App *ports = Verb(app, "ports", "the shared port table: which port is held, by whom");

  CLI::App *config = Verb(app, "config", "show or set the module's settings");
  config->require_subcommand(0, 1);
  CLI::App *pjl = Verb(*config, "pjl", "the switch that registers PJL printers");
  pjl->add_option("STATE", p.config.state, "on or off; shows the switch when left out")
      ->check(CLI::IsMember({"on", "off"}));
  CLI::App *tzn = Verb(*config, "tzn", "the switch that registers TZN printers");
  tzn->add_option("STATE", p.config.state, "on or off; shows the switch when left out")
      ->check(CLI::IsMember({"on", "off"}));
  CLI::App *port = Verb(*config, "port", "map a port to a device file");
  port->add_option("PORT", p.config.port, "LPT1, LPT2 or LPT3")->required();
  port->add_option("PATH", p.config.path, "the device, e.g. /dev/usb/lp0")->required();

  CLI::App *watch = Verb(app, "watch",
                         "run as a service: discover again whenever printers are plugged in or "
                         "out, and log each change on stderr (stops on SIGTERM)");
  CLI::App *serve = Verb(app, "serve",
                         "show every host's printers on a read-only web page, with JSON and "
                         "metrics, until stopped");
  CLI::Option *listen =
      serve
          ->add_option("--listen", p.serve.listen,
                       "the address and port to serve on; another address than loopback "
                       "only when named here")
          ->type_name("ADDRESS:PORT")
          ->capture_default_str();
  serve
      ->add_option("--socket", p.serve.socket,
                   "serve on this Unix socket instead, for a reverse proxy on this machine")
      ->type_name("PATH")
      ->excludes(listen);

  CLI::App *demo = Verb(app, "demo",
                        "walk the typical road against virtual printers in a temporary "
                        "directory (needs /dev/fuse; ignores --db and --registry)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);  // --help: the text goes to stdout
    }
    // An unknown verb is left over as an argument, and CLI11 then only misses the verb.
    const std::vector<std::string> extra = app.remaining();
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr && !extra.empty()) {
      return Fail(kExitUsage, "unknown verb '" + extra.front() + "' (see tandril --help)");
    }
    return Fail(kExitUsage, std::string(e.what()) + " (see tandril --help)");
  }

  if (!p.registryPath.empty()) {
    // The module reads its settings through the environment, so set it before any call.
    ::setenv("TANDRIL_REGISTRY", p.registryPath.c_str(), 1);
  }
  if (discover->parsed()) {
    return RunDiscover(p.global, p.discover);
  }
  if (list->parsed()) {
    return RunList(p.global, p.list);
  }
  if (copy->parsed()) {
    return RunDbCopy(p.global, p.copy);
  }
  if (print->parsed()) {
    return RunPrint(p.global, p.print);
  }
  if (status->parsed()) {
    return RunStatus(p.global, p.status);
  }
  if (ports->parsed()) {
    return RunPorts(p.global);
  }
  if (config->parsed()) {
    if (pjl->parsed()) {
      p.config.what = ConfigOptions::What::kPjl;
    } else if (tzn->parsed()) {
      p.config.what = ConfigOptions::What::kTzn;
    } else if (port->parsed()) {
      p.config.what = ConfigOptions::What::kPort;
    }
    return RunConfig(p.global, p.config);
  }
  if (watch->parsed()) {
    return RunWatch(p.global);
  }
  if (serve->parsed()) {
    return RunServe(p.global, p.serve);
  }
  if (demo->parsed()) {
    return RunDemo(p.global);
  }
  return Fail(kExitUsage, "no verb given (see tandril --help)");
}

}  // namespace
}  // namespace tandril::cli

int main(int argc, char **argv) {
  try {
    return tandril::cli::Run(argc, argv);
  } catch (const std::exception &e) {
    return tandril::cli::Fail(tandril::cli::kExitFailed, e.what());
  } catch (...) {
    return tandril::cli::Fail(tandril::cli::kExitFailed, "unexpected error");
  }
}
