// The periodic status poll of tandril watch, off unless the settings ask for it: how often,
// and one round over the attached printers, each answer recorded in its history.
#pragma once

#include <chrono>
#include <vector>

#include "cli/poll_interval.h"
#include "common/database.h"
#include "common/module_loader.h"
#include "ports/port_wanted.h"

namespace tandril::cli {

// The interval the settings file says now (0: off).
[[nodiscard]] std::chrono::seconds StatusPollSetting();

// Asks each printer of type Tandril for its PJL status over a channel of its own and records
// the answers with the port's status lines, held by "tandril watch", then its page counter
// and inventory (counter_read.h); a printer that does not answer in time (or a TZN printer,
// which is not asked in PJL) is recorded by its lines when the port gives them. A printer whose
// port another process holds (a job printing) or a job waits for (the port's wanted mark,
// ports/port_wanted.h) is passed over this round. While it holds a port the poll looks at the
// mark between its reads, and gives the port up at once when a job marks it: it records the
// lines it has, and nothing is learned of the printer's answers. The database is asked only
// while no port is held. Returns how many were recorded. A TZN printer is sent nothing, as
// tandril status sends it nothing: its lines are read without holding its port. `marks`
// lives across rounds (a mark that stands too long is stale).
int PollStatus(const host::Module &module, const std::vector<host::Peripheral> &printers,
               posix::WantedMarks &marks);

}  // namespace tandril::cli
