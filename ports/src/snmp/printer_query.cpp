/*
 * Collects what identifies a printer in at most two exchanges: the device ID and error state
 * together, then the device description only if no device ID came back.
 */
#include "ports/printer_query.h"

namespace tandril::snmp {
namespace {

std::optional<std::string> OctetsBelow(const Value &value, const Oid &column) {
  if (value.type == ValueType::kOctets && IsBelow(value.oid, column)) {
    return value.octets;
  }
  return std::nullopt;
}

}  // namespace

PrinterQuery AskPrinter(const Agent &agent) {
  PrinterQuery query;
  const Oid first[] = {kPpmDeviceIdColumn, kHrErrorStateColumn};
  const Reply reply = GetNext(agent, first);
  query.status = reply.status;
  if (reply.status != Status::kOk) {
    return query;
  }
  // GetNext may step past the end of a column into another one, so each value must still lie below
  // the column asked for. A kOk reply holds one value per object, which makes both subscripts
  // valid.
  query.answers.deviceId = OctetsBelow(reply.values[0], kPpmDeviceIdColumn);
  query.answers.errorState = OctetsBelow(reply.values[1], kHrErrorStateColumn);
  if (query.answers.deviceId) {
    return query;
  }
  // hrPrinterTable shares hrDeviceTable's index: the error state's row names the printer.
  std::uint32_t device = 1;
  if (query.answers.errorState && reply.values[1].oid.size() == kHrErrorStateColumn.size() + 1) {
    device = reply.values[1].oid.back();
  }
  Oid descr = kHrDeviceDescrColumn;
  descr.push_back(device);
  const Oid second[] = {descr};
  const Reply more = Get(agent, second);
  // A failure here leaves query.status as the first exchange set it; only the description stays
  // empty.
  if (more.status == Status::kOk) {
    query.answers.descr = OctetsBelow(more.values[0], kHrDeviceDescrColumn);
  }
  return query;
}

}  // namespace tandril::snmp
