#include "cli/completion.h"

#include <algorithm>
#include <vector>

#include "base/port_names.h"
#include "cli/command_line.h"

namespace tandril::cli {
namespace {

struct Words {
  std::vector<std::string> words;      // what may come next
  std::vector<std::string> withValue;  // options whose next word is their value
};

void AddOptions(const CLI::App &app, Words &out) {
  for (const CLI::Option *option : app.get_options()) {
    if (option->get_positional()) {
      continue;
    }
    for (const std::string &name : option->get_lnames()) {
      out.words.push_back("--" + name);
      if (option->get_expected_min() > 0) {
        out.withValue.push_back("--" + name);
      }
    }
  }
}

std::string Joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &w : words) {
    text += (text.empty() ? "" : " ") + w;
  }
  return text;
}

// One case of the script: the verb's words so far, and what may follow.
void AddCase(const CLI::App &app, const std::string &words, std::string &cases,
             std::vector<std::string> &valueOptions) {
  Words next;
  for (const CLI::App *sub : app.get_subcommands({})) {
    next.words.push_back(sub->get_name());
  }
  // Its own options (before any verb: the global ones), and the global options it takes.
  AddOptions(app, next);
  for (const VerbEntry &entry : VerbTable()) {
    if (entry.words == words) {
      for (const std::string_view g : entry.globals) {
        next.words.emplace_back(g);
      }
    }
  }
  for (const CLI::Option *option : app.get_options()) {
    if (option->get_positional() && option->get_name() == "STATE") {
      for (const std::string_view state : kSwitchStates) {
        next.words.emplace_back(state);
      }
    }
    if (option->get_positional() && option->get_name() == "PORT") {
      for (const std::string_view port : kPortNames) {
        next.words.emplace_back(port);
      }
    }
  }
  next.words.push_back("--help");
  std::sort(next.words.begin(), next.words.end());
  next.words.erase(std::unique(next.words.begin(), next.words.end()), next.words.end());
  cases += "    \"" + words + "\") words=\"" + Joined(next.words) + "\" ;;\n";
  for (const std::string &v : next.withValue) {
    valueOptions.push_back(v);
  }
  for (const CLI::App *sub : app.get_subcommands({})) {
    AddCase(*sub, words.empty() ? sub->get_name() : words + " " + sub->get_name(), cases,
            valueOptions);
  }
}

}  // namespace

std::string BashCompletion(const CLI::App &app) {
  std::string cases;
  std::vector<std::string> valueOptions;
  AddCase(app, "", cases, valueOptions);
  // The globals that take a value count before and after the verb alike.
  for (const CLI::Option *option : app.get_options()) {
    for (const std::string &name : option->get_lnames()) {
      if (!option->get_positional() && option->get_expected_min() > 0) {
        valueOptions.push_back("--" + name);
      }
    }
  }
  std::sort(valueOptions.begin(), valueOptions.end());
  valueOptions.erase(std::unique(valueOptions.begin(), valueOptions.end()), valueOptions.end());
  std::string taking;  // the options whose next word is their value, as a case pattern
  for (const std::string &v : valueOptions) {
    taking += (taking.empty() ? "" : "|") + v;
  }
  std::string verbs;
  for (const CLI::App *sub : app.get_subcommands({})) {
    verbs += (verbs.empty() ? "" : "|") + ("\"" + sub->get_name() + "\"");
    for (const CLI::App *inner : sub->get_subcommands({})) {
      verbs += "|\"" + sub->get_name() + " " + inner->get_name() + "\"";
    }
  }
  return "# bash completion for tandril. Generated from the command's own definition at build\n"
         "# time; do not edit.\n"
         "_tandril() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local verb=\"\" words i w\n"
         "  case \"$prev\" in\n"
         "    --port)\n"
         "      COMPREPLY=($(compgen -W \"" +
         [] {
           std::string ports;
           for (const std::string_view port : kPortNames) {
             ports += (ports.empty() ? "" : " ") + std::string(port);
           }
           return ports;
         }() +
         "\" -- \"$cur\"))\n"
         "      return ;;\n"
         "    " +
         taking +
         ")\n"
         "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "      return ;;\n"
         "  esac\n"
         "  # The verb's words so far: words that are no option and no option's value.\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=${COMP_WORDS[i]}\n"
         "    case \"$w\" in\n"
         "      " +
         taking +
         ") ((i++)); continue ;;\n"
         "      -*) continue ;;\n"
         "    esac\n"
         "    case \"${verb:+$verb }$w\" in\n"
         "      " +
         verbs +
         ") verb=${verb:+$verb }$w ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$verb\" in\n" +
         cases +
         "    *) words=\"--help\" ;;\n"
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _tandril tandril\n";
}

}  // namespace tandril::cli
