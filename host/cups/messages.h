// What the backend tells cupsd: one line per message on stderr, "LEVEL: text". cupsd logs
// ERROR, WARNING and DEBUG lines, and shows INFO lines as the printer's state message.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tandril::cups {

enum class Level { kError, kWarning, kInfo, kDebug };

// Control characters in `text` are escaped, so a message is always one line; a line is
// cut at 1024 bytes.
void Say(Level level, std::string_view text);

// Lines already in cupsd's syntax (STATE: ...), passed on as they are.
void SayRaw(std::string_view lines);

// "user lp": who the backend runs as, for a message that asks for access.
[[nodiscard]] std::string RunningAs();

// The lines for a database that cannot be opened or read (the location shown as the
// database library gives it).
[[nodiscard]] std::string DatabaseOpenFailure(const host::Error &error);
[[nodiscard]] std::string DatabaseReadFailure(const host::Error &error);

}  // namespace tandril::cups
