// What a peripheral's newest status record says, in one word a fleet can be sorted, filtered,
// coloured and counted by.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tandril/peridb_host.h"

namespace tandril::serve {

enum class State { kReady, kBusy, kWarning, kOffline, kPaperOut, kError, kUnknown };

inline constexpr std::array<State, 7> kStates = {State::kReady,   State::kBusy,     State::kWarning,
                                                 State::kOffline, State::kPaperOut, State::kError,
                                                 State::kUnknown};

// The port's status lines first (they say what the hardware sees), then the PJL code's group
// where it names a fault (41xxx paper; 40xxx, 42xxx-44xxx operator intervention and jams,
// 50xxx and above hardware), then offline (online false, or code 10002), then warnings
// (30xxx-35xxx), then busy lines; anything else that was said is ready.
[[nodiscard]] State StateOf(const StatusRecord &status);
[[nodiscard]] State StateOf(const FleetStatus &row);

// "ready", "busy", "warning", "offline", "paper-out", "error", "unknown".
[[nodiscard]] std::string_view StateName(State state);
[[nodiscard]] std::optional<State> StateNamed(std::string_view name);

// The recorded lines in the words every host uses ("paper out, offline", "clear"), or "-"
// when the lines were not read.
[[nodiscard]] std::string LineWords(const StatusRecord &status);

// What the newest status says of the printer's supplies, where its PJL code names one:
// "toner low" (10006, 40038), "toner empty" (40039); empty when it says nothing of them.
[[nodiscard]] std::string_view SupplyWords(const StatusRecord &status);

}  // namespace tandril::serve
