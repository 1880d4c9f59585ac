// The per-user database of earlier versions, which the host's database replaced as the
// default: pointed out once, with the command that brings its peripherals in.
#pragma once

#include <string>

namespace tandril::host {

// Where earlier versions kept the database by default: $XDG_STATE_HOME/tandril/peripherals.db
// (an absolute XDG_STATE_HOME only), else <home>/.local/state/tandril/peripherals.db (home
// from $HOME, else the password database). Empty when there is no home.
[[nodiscard]] std::string LegacyDatabasePath();

// When the file at `legacy` exists and has not been pointed out yet: the note that it is no
// longer used and the line that copies it into `current`. A marker beside it
// (`legacy` + ".noticed") remembers that it was said; empty otherwise.
[[nodiscard]] std::string LegacyDatabaseNotice(const std::string &legacy,
                                               const std::string &current);

}  // namespace tandril::host
