// tandril: the host command line. Parses the command line and hands over to one verb.
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/log.h"
#include "cli/verbs.h"
#include "tandril/peridb_host.h"

namespace tandril::cli {
namespace {

// The verb that was parsed, as its words ("config port"), and its innermost command.
struct ParsedVerb {
  // Empty when no verb was parsed; the messages use that to leave out their "for ..." part.
  std::string words;
  // Borrowed from the CLI::App tree in Run, so it is valid only as long as that tree; Innermost
  // starts it at the root, so it is not null there.
  CLI::App *app = nullptr;
};

// Follows the first parsed subcommand down level by level. For "tandril config port", words goes
// from "" to "config" to "config port" and app ends at the port command. With no verb, words stays
// empty and app is the root.
ParsedVerb Innermost(CLI::App &app) {
  ParsedVerb verb{"", &app};
  while (!verb.app->get_subcommands().empty()) {
    verb.app = verb.app->get_subcommands().front();
    verb.words += (verb.words.empty() ? "" : " ") + verb.app->get_name();
  }
  return verb;
}

// CLI11 keeps long names without their dashes, so "--" is put back to compare them with a word as
// typed. An option that has only a short name adds nothing.
std::vector<std::string> OptionNames(const CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::Option *option : app.get_options()) {
    for (const std::string &name : option->get_lnames()) {
      names.push_back("--" + name);
    }
  }
  return names;
}

// The empty filter asks CLI11 for every defined subcommand; without an argument it would return
// just the parsed ones, which are missing when the verb was mistyped.
std::vector<std::string> VerbNames(const CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::App *sub : app.get_subcommands({})) {
    names.push_back(sub->get_name());
  }
  return names;
}

// The one line for a command line that does not parse: what was wrong, what was probably
// meant, and where the help is.
std::string UsageLine(CLI::App &app, const CLI::ParseError &error) {
  const ParsedVerb verb = Innermost(app);
  const std::string help =
      verb.words.empty() ? "tandril --help" : "tandril " + verb.words + " --help";
  // The words CLI11 could not place are looked for at the innermost command first, then at the
  // root.
  std::vector<std::string> extra = verb.app->remaining();
  if (extra.empty()) {
    extra = app.remaining();
  }
  const bool unexpected = dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr;
  // CLI11 raises RequiredError for a missing option or argument too, so it counts as a missing
  // verb only when the command reached has subcommands to choose from.
  const bool verbMissing = dynamic_cast<const CLI::RequiredError *>(&error) != nullptr &&
                           !verb.app->get_subcommands({}).empty();
  if (!extra.empty() && (unexpected || verbMissing)) {
    const std::string &typed = extra.front();
    if (typed.starts_with("-")) {
      // Global options join the verb's own as candidates, so a misspelt global after a verb can be
      // suggested too. An empty result from ClosestWord drops the "did you mean" part.
      std::vector<std::string> choices = OptionNames(*verb.app);
      for (const std::string &global : OptionNames(app)) {
        choices.push_back(global);
      }
      const std::string meant = ClosestWord(typed, choices);
      return "unknown option '" + typed + "'" + (verb.words.empty() ? "" : " for " + verb.words) +
             (meant.empty() ? "" : "; did you mean '" + meant + "'?") + " (see " + help + ")";
    }
    if (!verb.app->get_subcommands({}).empty()) {
      const std::string meant = ClosestWord(typed, VerbNames(*verb.app));
      return "unknown verb '" + (verb.words.empty() ? "" : verb.words + " ") + typed + "'" +
             (meant.empty() ? "" : "; did you mean '" + meant + "'?") + " (see " + help + ")";
    }
    // The command reached has no subcommands, so the stray word cannot be a mistyped verb and no
    // suggestion is sought.
    return "unexpected argument '" + typed + "'" +
           (verb.words.empty() ? "" : " for " + verb.words) + " (see " + help + ")";
  }
  if (verbMissing) {
    return "no verb given" + (verb.words.empty() ? "" : " after " + verb.words) + " (see " + help +
           ")";
  }
  return InToolStyle(error.what()) + " (see " + help + ")";
}

int Run(int argc, char **argv) {
  Parsed p;
  CLI::App app;
  DefineCommandLine(app, p);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);  // --help: the text goes to stdout
    }
    return Fail(kExitUsage, UsageLine(app, e));
  }
  // Every global option is taken with every verb, and one that a verb has no use for is
  // ignored, so that one prefix (an alias, a script's) serves them all.
  const ParsedVerb verb = Innermost(app);
  if (verb.words == "config port" && p.config.path.empty() && !p.config.unset) {
    return Fail(kExitUsage, "config port needs PATH, or --unset (see tandril config port --help)");
  }

  if (p.global.modulePath.empty()) {
    // Not for a set-ID program: whoever starts it does not choose the code it loads.
    if (const char *module = secure_getenv("TANDRIL_MODULE"); module != nullptr) {
      p.global.modulePath = module;
    }
  }
  if (!p.registryPath.empty()) {
    // The module reads its settings through the environment, so set it before any call.
    ::setenv("TANDRIL_REGISTRY", p.registryPath.c_str(), 1);
  }
  if (verb.words == "discover") {
    return RunDiscover(p.global, p.discover);
  }
  if (verb.words == "list") {
    return RunList(p.global, p.list);
  }
  if (verb.words == "forget") {
    return RunForget(p.global, p.forget);
  }
  if (verb.words == "db copy") {
    return RunDbCopy(p.global, p.copy);
  }
  if (verb.words == "print") {
    return RunPrint(p.global, p.print);
  }
  if (verb.words == "status") {
    return p.status.id.empty() ? RunStatusAll(p.global, p.status) : RunStatus(p.global, p.status);
  }
  if (verb.words == "ports") {
    return RunPorts(p.global);
  }
  if (verb.words.starts_with("config")) {
    using What = ConfigOptions::What;
    p.config.what = verb.words == "config pjl"           ? What::kPjl
                    : verb.words == "config tzn"         ? What::kTzn
                    : verb.words == "config port"        ? What::kPort
                    : verb.words == "config status-poll" ? What::kStatusPoll
                                                         : What::kShow;
    return RunConfig(p.global, p.config);
  }
  if (verb.words == "watch") {
    return RunWatch(p.global);
  }
  if (verb.words == "serve") {
    return RunServe(p.global, p.serve);
  }
  if (verb.words == "demo") {
    return RunDemo(p.global);
  }
  return Fail(kExitUsage, "no verb given (see tandril --help)");
}

}  // namespace
}  // namespace tandril::cli

int main(int argc, char **argv) {
  // The database library's notices, its calls and the module's alike, go to the one log.
  DBSetNoticeHandler(&tandril::cli::DatabaseNotice);
  try {
    return tandril::cli::Run(argc, argv);
  } catch (const std::exception &e) {
    return tandril::cli::Fail(tandril::cli::kExitFailed, e.what());
  } catch (...) {
    return tandril::cli::Fail(tandril::cli::kExitFailed, "unexpected error");
  }
}
