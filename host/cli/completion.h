// The bash completion of tandril, written from the command line's own definition: every
// verb, its options and the global options it takes, so it cannot drift from the parser.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace tandril::cli {

// The completion script for `app` (as DefineCommandLine made it): a bash function that
// completes verbs, options and the on/off of the switches, and files after an option that
// takes a path.
[[nodiscard]] std::string BashCompletion(const CLI::App &app);

}  // namespace tandril::cli
