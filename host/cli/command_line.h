// The command line of tandril: every verb, its options and the global options it takes,
// defined once. main parses with it; the bash completion is generated from it at build time,
// so neither can drift from the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/verbs.h"

namespace tandril::cli {

// What the command line fills in.
struct Parsed {
  GlobalOptions global;
  std::string registryPath;
  DiscoverOptions discover;
  PrintOptions print;
  StatusOptions status;
  ConfigOptions config;
  ListOptions list;
  ForgetOptions forget;
  DbCopyOptions copy;
  ServeOptions serve;
};

// The global options, by the name typed.
inline constexpr std::string_view kModuleOption = "--module";
inline constexpr std::string_view kDbOption = "--db";
inline constexpr std::string_view kRegistryOption = "--registry";
inline constexpr std::string_view kJsonOption = "--json";

// A verb as the command line knows it: its words ("db copy"), and the global options it
// uses; the others are taken with it and ignored.
struct VerbEntry {
  std::string_view words;
  std::vector<std::string_view> globals;
};

// What a switch's STATE may be.
inline constexpr std::string_view kSwitchStates[] = {"on", "off"};

// Every verb that runs something, in the order --help lists them.
[[nodiscard]] const std::vector<VerbEntry> &VerbTable();

// Defines the whole command line on `app`, filling `parsed` when it parses.
void DefineCommandLine(CLI::App &app, Parsed &parsed);

// The word closest to `typed` among `choices` when it is near enough to be a slip of the
// fingers; empty otherwise.
[[nodiscard]] std::string ClosestWord(std::string_view typed,
                                      const std::vector<std::string> &choices);

// A CLI11 message in the tool's style: no capital at the start unless it is a name
// ("ID is required" stays), nothing else changed.
[[nodiscard]] std::string InToolStyle(std::string message);

}  // namespace tandril::cli
