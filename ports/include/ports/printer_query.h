// Asking a network printer's SNMP agent for what its port shows: the device ID answers and
// the error state, in at most two exchanges.
#pragma once

#include "ports/printer_mib.h"
#include "ports/snmp_client.h"

namespace tandril::snmp {

struct PrinterQuery {
  Status status = Status::kFailed;  // of the first exchange; kOk: `answers` holds what came
  PrinterAnswers answers;
};

// One GETNEXT of the device-ID and error-state columns (the first printer row of each);
// when no device ID came, one GET of hrDeviceDescr for the printer's row.
[[nodiscard]] PrinterQuery AskPrinter(const Agent &agent);

}  // namespace tandril::snmp
