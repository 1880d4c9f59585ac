// What a network printer's SNMP answers say, as a port's device ID and status lines.
//
// The device ID comes from the PWG Port Monitor MIB's ppmPrinterIEEE1284DeviceId, else is
// made from the Host Resources MIB's hrDeviceDescr; the lines from hrPrinterDetectedErrorState.
// Whatever the agent sends, the ID handed on is what a cable could have given: at most 255
// bytes of printable text. Pure functions: the fuzz target and the tests call them directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ports/snmp_client.h"

namespace tandril::snmp {

// ppmPrinterIEEE1284DeviceId: a column, one row per printer of the agent.
inline const Oid kPpmDeviceIdColumn = {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3};
// hrPrinterDetectedErrorState: a column of hrPrinterTable, indexed by hrDeviceIndex.
inline const Oid kHrErrorStateColumn = {1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 2};
// hrDeviceDescr: a column of hrDeviceTable, indexed by hrDeviceIndex.
inline const Oid kHrDeviceDescrColumn = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3};

// The device ID text as the core takes it from a port: at most this many bytes.
inline constexpr std::size_t kNetworkDeviceIdMax = 255;

// What the agent gave, each absent when it had none (or no octet string).
struct PrinterAnswers {
  std::optional<std::string> deviceId;    // ppmPrinterIEEE1284DeviceId
  std::optional<std::string> descr;       // hrDeviceDescr of the printer's row
  std::optional<std::string> errorState;  // hrPrinterDetectedErrorState, the bit string
};

// The lines hrPrinterDetectedErrorState sets. Only its defined bits count: noPaper (1),
// doorOpen (4), jammed (5), offline (6), serviceRequested (7); bit 0 is the first octet's
// most significant bit. Low paper, toner and trays say nothing the lines carry.
struct ErrorLines {
  bool paperOut = false;
  bool offline = false;
  bool error = false;
};

[[nodiscard]] ErrorLines DecodeErrorState(std::string_view bits);

// Printable text of at most `limit` bytes: valid UTF-8 of printable characters is kept,
// every other byte (controls, broken sequences) becomes '?'; cut on a character boundary.
[[nodiscard]] std::string PrintableText(std::string_view bytes, std::size_t limit);

// The device ID the answers give, or empty: ppmPrinterIEEE1284DeviceId when it holds text
// (without the 2-byte length some printers leave in front), else one made from hrDeviceDescr
// ("COMMAND SET:PJL;MODEL:descr;CLASS:PRINTER;": a printer on the raw port is taken to speak
// PJL, and a description cannot add keys of its own, nor be read as one).
[[nodiscard]] std::string NetworkDeviceId(const PrinterAnswers &answers);

// A device ID from the printer's answer to @PJL INFO ID ("@PJL INFO ID" CR LF, the quoted
// model, CR LF, form feed): made as from a description (the printer speaks PJL: it
// answered), or empty when `answer` holds no whole answer.
[[nodiscard]] std::string DeviceIdFromPjlInfoId(std::string_view answer);

}  // namespace tandril::snmp
