/*
 * Builds the command line of the tool on CLI11 and words its help and its hints for mistyped
 * input. DefineCommandLine registers the global options, verbs and checks and binds them to fields
 * of the caller's Parsed, so that parsing writes straight into it. Each verb goes through Verb,
 * which ends its help with text drawn from VerbTable by the verb's full words, such as "config
 * pjl". ClosestWord and InToolStyle stand apart from that path: they work on their arguments
 * alone, one picking a likely intended word by prefix and then by edit distance, the other
 * adjusting the case of a message.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cli/exit_codes.h"
#include "cli/poll_interval.h"
#include "cli/time_option.h"
#include "tandril/peridb_host.h"

namespace tandril::cli {
namespace {

// The check of a time option, on the text as CLI11 will convert it.
CLI::Validator Seconds(bool zeroAllowed) {
  // CLI11 takes an empty string from a validator as a pass and other text as the error to show.
  // The flag is captured by value because the validator outlives this call.
  return CLI::Validator(
      [zeroAllowed](std::string &text) {
        double seconds = 0;
        // This is CLI11's own conversion, so the number checked here is the number later stored in
        // the option's field. A value such as "abc" stops here and never reaches the range check.
        if (!CLI::detail::lexical_cast(text, seconds)) {
          return std::string("not a number of seconds");
        }
        return TimeOptionError(seconds, zeroAllowed);
      },
      "", "SECONDS");
}

// Matches the whole phrase exactly: "db copy" is found, "copy" or "db" alone is not. The pointer
// stays valid for the rest of the program, since the table is a function static that does not
// change.
const VerbEntry *FindVerb(std::string_view words) {
  for (const VerbEntry &verb : VerbTable()) {
    if (verb.words == words) {
      return &verb;
    }
  }
  return nullptr;
}

// What a verb's --help adds at its end: the global options it uses, and the exit codes.
std::string VerbFooter(std::string_view words) {
  std::string footer;
  // A group such as "db" has no table entry, so its footer is the exit codes alone. An entry with
  // an empty list of globals gets the "none" sentence instead.
  if (const VerbEntry *verb = FindVerb(words)) {
    std::string list;
    for (const std::string_view option : verb->globals) {
      list += (list.empty() ? "" : ", ") + std::string(option);
    }
    footer = list.empty() ? "It uses none of the global options; given, they are ignored.\n"
                          : "Global options it uses (before or after the verb): " + list +
                                "; the others are ignored (see tandril --help).\n";
  }
  return footer + std::string(kExitCodeHelp);
}

// `name` is the single word CLI11 matches below `parent`, while `words` is the full path used as
// the table key: "pjl" under config is looked up as "config pjl". If the two drift apart, the help
// silently loses its sentence on global options.
CLI::App *Verb(CLI::App &parent, const std::string &name, const std::string &what,
               const std::string &words) {
  CLI::App *verb = parent.add_subcommand(name, what);
  verb->footer(VerbFooter(words));
  return verb;
}

// Letters changed, missing, added or swapped with a neighbour, ignoring letter case.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // The casts to unsigned char are needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 0x7f.
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  // d[i][j] is the distance between the first i letters of a and the first j of b. The extra row
  // and column stand for an empty prefix, whose distance to the other text is simply that text's
  // length.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The three candidates drop a letter of a, add a letter of b, or pair the two current
      // letters, which costs nothing when they are the same.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // A swap of neighbours costs one step instead of two changed letters. For "lsit" and "list"
      // at i = 3, j = 3, the pairs "si" and "is" cross, so the cell becomes d[1][1] + 1 = 1. The
      // tests on i and j come first to keep the i - 2 and j - 2 indexes in range.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

// Holds the global options each verb uses, for its help only: it neither defines nor restricts
// options. A new verb needs an entry here under the same words that DefineCommandLine passes to
// Verb.
const std::vector<VerbEntry> &VerbTable() {
  static const std::vector<VerbEntry> table = {
      {"discover", {kModuleOption, kDbOption, kRegistryOption, kJsonOption}},
      {"list", {kDbOption, kJsonOption}},
      {"forget", {kDbOption, kJsonOption}},
      {"db copy", {kJsonOption}},
      {"print", {kModuleOption, kDbOption, kRegistryOption, kJsonOption}},
      {"status", {kModuleOption, kDbOption, kRegistryOption, kJsonOption}},
      {"ports", {kRegistryOption, kJsonOption}},
      {"config", {kRegistryOption, kJsonOption}},
      {"config pjl", {kRegistryOption, kJsonOption}},
      {"config tzn", {kRegistryOption, kJsonOption}},
      {"config port", {kRegistryOption, kJsonOption}},
      {"config status-poll", {kRegistryOption, kJsonOption}},
      {"watch", {kModuleOption, kDbOption, kRegistryOption}},
      {"serve", {kDbOption}},
      // The demo makes its own database and settings, and talks to people only.
      {"demo", {kModuleOption}},
  };
  return table;
}

// Returns the one choice that `typed` most likely meant, or an empty string when none is near
// enough or several are equally near. The prefix test respects letter case; the distance test
// after it does not.
std::string ClosestWord(std::string_view typed, const std::vector<std::string> &choices) {
  // A word cut short or run on ("--al", "configure"), when only one word fits.
  std::string fitting;
  int fits = 0;
  // Leading dashes don't count as letters here: "--al" has two and may be matched by prefix, while
  // "-a" has one and would fit too many options. Text made of dashes alone skips this step.
  const std::size_t letters = typed.find_first_not_of('-');
  if (letters != std::string_view::npos && typed.size() - letters >= 2) {
    for (const std::string &choice : choices) {
      if (choice.starts_with(typed) || typed.starts_with(choice)) {
        fitting = choice;
        ++fits;
      }
    }
  }
  // With several fits the prefix proves nothing, so the choice is left to the distances below.
  if (fits == 1) {
    return fitting;
  }
  // A slip: a letter wrong, missing, doubled or swapped; two in a longer word. Two words as
  // near as each other suggest neither.
  std::string best;
  std::size_t bestDistance = 0;
  bool tie = false;
  for (const std::string &choice : choices) {
    const std::size_t distance = EditDistance(typed, choice);
    // The first choice is taken whatever its distance, because bestDistance starts at 0 and could
    // not be beaten. A strictly nearer word also clears a tie between farther ones.
    if (best.empty() || distance < bestDistance) {
      best = choice;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance) {
      tie = true;
    }
  }
  // The length includes leading dashes. "ls" is two letters short of "list" but may differ by only
  // one, so it gets no suggestion; "prnit" is one swap from "print" and gets it.
  const std::size_t allowed = typed.size() >= 4 ? 2 : 1;
  return !best.empty() && !tie && bestDistance <= allowed ? best : std::string();
}

// Lowers the first letter only when a lower-case letter follows, so "The file" becomes "the file"
// while "PJL" and "A file" stay as they are. Messages shorter than two characters are returned
// unchanged.
std::string InToolStyle(std::string message) {
  if (message.size() >= 2 && std::isupper(static_cast<unsigned char>(message[0])) &&
      std::islower(static_cast<unsigned char>(message[1]))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message;
}

// The options keep references to the fields of `p`, so `p` must stay alive and in place until
// parsing is done. Its defaults must be set before this call, as capture_default_str copies the
// current values into the help. Subcommands inherit the fallthrough setting when they are added,
// so it has to be set before the first call to Verb.
void DefineCommandLine(CLI::App &app, Parsed &p) {
  app.description(
      "The host of the Tandril printer transport: finds printers on LPT1-LPT3, "
      "shows and sets the module's settings, prints, asks printers for status.");
  app.name("tandril");
  app.footer(std::string(kExitCodeHelp));
  // Exactly one verb is required; a bare call is a parse error.
  app.require_subcommand(1);
  app.set_version_flag("--version", "tandril " TANDRIL_VERSION, "show the version and exit");
  // Global options may also follow the verb.
  app.fallthrough();
  // The fallbacks named in these help texts are not applied here: an option that isn't given
  // leaves its field as it was.
  app.add_option(std::string(kModuleOption), p.global.modulePath,
                 "the transport module to load (default: $TANDRIL_MODULE, else "
                 "libtandril.so.0 in ../lib/ beside this program, then beside it, then in the "
                 "installed library directory)")
      ->type_name("PATH");
  app.add_option(std::string(kDbOption), p.global.dbPath,
                 "the peripheral database: a file, or a postgresql:// URI or key=value string "
                 "for a server (default: $TANDRIL_DB, else the host's " DB_SYSTEM_PATH ")")
      ->type_name("LOCATION");
  app.add_option(std::string(kRegistryOption), p.registryPath,
                 "the registry file with the module's settings (default: $TANDRIL_REGISTRY, "
                 "else /etc/tandril/registry.reg)")
      ->type_name("PATH");
  app.add_flag(std::string(kJsonOption), p.global.json,
               "output for scripts: one JSON value on stdout");

  CLI::App *discover = Verb(app, "discover", "find the printers the module reaches", "discover");
  discover->add_option("--port", p.discover.port, "probe only this port (LPT1, LPT2 or LPT3)")
      ->type_name("PORT");
  discover->add_flag("--rescan", p.discover.rescan,
                     "probe the ports even when the database already holds peripherals");

  CLI::App *list =
      Verb(app, "list", "every peripheral in the database, of every transport", "list");
  list->add_flag("--all-hosts", p.list.allHosts,
                 "every host's peripherals in a shared database, with the host of each");

  CLI::App *forget = Verb(app, "forget",
                          "remove a peripheral of this host from the database (discover finds "
                          "it again while it is attached)",
                          "forget");
  forget->add_option("ID", p.forget.id, "the peripheral's id (see list)")->required();

  CLI::App *db = Verb(app, "db", "work on peripheral databases", "db");
  db->require_subcommand(1);
  CLI::App *copy = Verb(*db, "copy",
                        "copy one database's peripherals into another (a file or a server), "
                        "keeping first-seen times; running it again changes nothing",
                        "db copy");
  copy->add_option("FROM", p.copy.from, "the database to read (it must exist)")->required();
  copy->add_option("TO", p.copy.to, "the database to add to")->required();

  // Wording for the help only; the values themselves go through the Seconds validators.
  const std::string atMost = fmt::format(" (at most {} s)", kMaxOptionSeconds);
  CLI::App *print = Verb(app, "print", "send a file to a printer", "print");
  print->add_option("ID", p.print.id, "the peripheral's id (see discover)")->required();
  print->add_option("FILE", p.print.file, "the file to send, or - for standard input")->required();
  print
      ->add_option("--stall-timeout", p.print.stallSeconds,
                   "give up when the printer has taken nothing for this long" + atMost)
      ->type_name("SECONDS")
      ->check(Seconds(false))
      ->capture_default_str();
  // Zero is allowed here, meaning no wait at all, whereas --stall-timeout refuses it.
  print
      ->add_option(
          "--answer-wait", p.print.answerWaitSeconds,
          "after the last byte, wait at most this long for the answer to the job's last PJL "
          "question (none asked: no wait)" +
              atMost)
      ->type_name("SECONDS")
      ->check(Seconds(true))
      ->capture_default_str();

  CLI::App *status = Verb(app, "status",
                          "ask a printer for its PJL status; without an id, every printer of "
                          "this host at a glance",
                          "status");
  status->add_option("ID", p.status.id, "the peripheral's id (see discover); none: every one");
  status
      ->add_option("--timeout", p.status.timeoutSeconds, "how long to wait for the answer" + atMost)
      ->type_name("SECONDS")
      ->check(Seconds(false))
      ->capture_default_str();
  status->add_flag("--raw", p.status.raw, "show the printer's answer as received (escaped)");

  Verb(app, "ports", "the shared port table: which port is held, by whom", "ports");

  CLI::App *config = Verb(app, "config", "show or set the module's settings", "config");
  // Unlike db, config may stand alone, so its subcommand is optional.
  config->require_subcommand(0, 1);
  CLI::App *pjl = Verb(*config, "pjl", "the switch that registers PJL printers", "config pjl");
  const std::vector<std::string> states(std::begin(kSwitchStates), std::end(kSwitchStates));
  // The check runs only on a value that was given, so leaving STATE out passes. The pjl, tzn and
  // status-poll verbs share p.config.state, which works because at most one of them can be chosen
  // per run.
  pjl->add_option("STATE", p.config.state, "on or off; shows the switch when left out")
      ->check(CLI::IsMember(states));
  CLI::App *tzn = Verb(*config, "tzn", "the switch that registers TZN printers", "config tzn");
  tzn->add_option("STATE", p.config.state, "on or off; shows the switch when left out")
      ->check(CLI::IsMember(states));
  CLI::App *port =
      Verb(*config, "port", "map a port to a device file, or unset its mapping", "config port");
  // No check is attached, so the port name arrives in `p` as typed.
  port->add_option("PORT", p.config.port, "LPT1, LPT2 or LPT3")->required();
  CLI::Option *path =
      port->add_option("PATH", p.config.path, "the device, e.g. /dev/usb/lp0, or printer:...");
  CLI::Option *unset = port->add_flag("--unset", p.config.unset,
                                      "remove the mapping: the port opens its default device");
  // Giving both a path and --unset is a parse error; giving neither is accepted at this stage.
  path->excludes(unset);
  unset->excludes(path);
  CLI::App *poll =
      Verb(*config, "status-poll", "how often tandril watch asks each printer for its PJL status",
           "config status-poll");
  // The value is kept as text because "off" is accepted beside numbers. The limits appear in the
  // help only, and the parser does not enforce them.
  poll->add_option("SECONDS", p.config.state,
                   fmt::format("{} to {}, or off; shows the setting when left out",
                               kMinPoll.count(), kMaxPoll.count()));

  Verb(app, "watch",
       "run as a service: discover again whenever printers are plugged in or out, and log each "
       "change on stderr (stops on SIGTERM)",
       "watch");
  CLI::App *serve = Verb(app, "serve",
                         "show every host's printers on a read-only web page, with JSON and "
                         "metrics, until stopped",
                         "serve");
  CLI::Option *listen =
      serve
          ->add_option("--listen", p.serve.listen,
                       "the address and port to serve on; another address than loopback "
                       "only when named here")
          ->type_name("ADDRESS:PORT")
          ->capture_default_str();
  // Only options actually given exclude each other, so the default address of --listen does not
  // get in the way of --socket.
  serve
      ->add_option("--socket", p.serve.socket,
                   "serve on this Unix socket instead, for a reverse proxy on this machine")
      ->type_name("PATH")
      ->excludes(listen);
  serve
      ->add_option("--allow-host", p.serve.allowHosts,
                   "answer requests that name this host too (the name a reverse proxy or the "
                   "users' browsers use); beside the listening address and localhost, no other "
                   "name is answered (repeat for more)")
      ->type_name("NAME");

  Verb(app, "demo",
       "walk the typical road against virtual printers in a temporary directory (needs "
       "/dev/fuse; makes its own database and settings)",
       "demo");
}

}  // namespace tandril::cli
