// Enumeration: report the database's peripherals of this transport, or probe the three
// ports, register what answers and report it.
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "base/device_id.h"
#include "base/port_names.h"
#include "discovery/enum_peripherals.h"
#include "discovery/switches.h"
#include "port/port_access.h"
#include "port/port_table.h"
#include "port/status_request.h"
#include "port/text.h"
#include "tandril/peridb.h"
#include "tandril/transport.h"

namespace tandril {
namespace {

constexpr std::string_view kTransport = TRX_TRANSPORT_NAME;
constexpr const char *kTypeTandril = "Tandril";
constexpr const char *kTypeTzn = "TZN";

// The host's texts are read no further than one byte past the longest text they could
// equal, so a longer one still compares unequal.
constexpr std::size_t kTransportReadLimit = kTransport.size() + 1;
constexpr std::size_t kFilterReadLimit = DB_LOCAL_PORT_SIZE + 1;

// The port filter as the host gave it: null, or "*..." for every port, else one name.
struct PortFilter {
  bool everyPort = true;
  std::string_view name;
};

PortFilter ReadFilter(const char *filter) {
  if (filter == nullptr || filter[0] == '*') {
    return {};
  }
  return {false, BoundedText(filter, kFilterReadLimit)};
}

// A go flag from the host's answer: nonzero goes on, 0 stops.
bool Report(EnumCallback callback, PeripheralId id) {
  if (id == 0 || callback == nullptr) {
    return true;
  }
  return callback(id) != 0;
}

bool ServesTransport(PeripheralId id, const PortFilter &filter) {
  std::array<char, DB_CONNECTION_TYPE_SIZE> type{};
  (void)DBGetConnectionType(id, type.data());
  if (!EqualsIgnoringCase(BufferText(type), kTransport)) {
    return false;
  }
  if (filter.everyPort) {
    return true;
  }
  std::array<char, DB_LOCAL_PORT_SIZE> port{};
  std::uint32_t size = DB_LOCAL_PORT_SIZE;
  (void)DBGetLocalPort(id, port.data(), &size);
  return EqualsIgnoringCase(BufferText(port), filter.name);
}

// Reports the database's own entries of this transport; opens no port.
//
// The list lives only until the database's next DBGetList, and the host's callback may
// cause one (an enumeration from inside the callback): the identifiers are copied out
// before the first report, so no node is read after a callback. Only when there is no
// memory for the copy is the list walked as it stands.
void ReportFromDatabase(const PeripheralList &list, EnumCallback callback,
                        const PortFilter &filter) {
  std::vector<PeripheralId> ids;
  bool copied = true;
  try {
    for (const PeripheralNode *node = list.head; node != nullptr; node = node->next) {
      ids.push_back(node->value);
    }
  } catch (const std::bad_alloc &) {
    copied = false;
  }
  bool go = true;
  if (copied) {
    for (std::size_t i = 0; i < ids.size() && go; ++i) {
      go = ServesTransport(ids[i], filter) ? Report(callback, ids[i]) : true;
    }
    return;
  }
  for (const PeripheralNode *node = list.head; node != nullptr && go; node = node->next) {
    const PeripheralId id = node->value;
    go = ServesTransport(id, filter) ? Report(callback, id) : true;
  }
}

// Takes port `index`, reads its device ID and, for a listed PJL printer on a port this
// probe opened itself, sends the status request while it is owed. A port the probe opened
// is released again before this returns, so the caller's callback may open it. What the
// device ID said, after the switches; the empty record when the port gave none.
DeviceIdFields ProbePort(int index, const Switches &switches) {
  DeviceIdFields found;
  const SlotState before = LookAtSlot(index);
  const bool held = before.inUse;
  PortHandle handle = PortHandle::kNone;
  // What the slot said as this probe took it: no second look at the table is needed.
  std::uint32_t statusDone = before.statusDone;
  if (held) {
    // A handle is only ever used by the process that opened it. A port held by another
    // process (or whose record here does not vouch for the slot's handle) is neither
    // opened nor asked through any handle: it yields nothing this time.
    handle = before.heldHere ? before.handle : PortHandle::kNone;
  } else {
    handle = OpenPortAt(index);
    if (handle != PortHandle::kNone) {
      statusDone = HoldSlot(index, handle);
    }
  }
  if (handle == PortHandle::kNone) {
    return found;
  }

  std::array<char, kDeviceIdBufferSize> deviceId{};
  if (ReadDeviceId(handle, deviceId)) {
    found = ParseDeviceId(BufferText(deviceId));
    if (!switches.pjl) {
      found.hasPjl = 0;
    }
    if (!switches.tzn) {
      found.hasTzn = 0;
    }
    // Never through a channel's handle: its host owns what goes over it.
    if (!held && statusDone == 0 && found.model[0] != '\0' && found.hasPjl == 1 &&
        found.hasTzn == 0) {
      SetStatusDone(index, SendStatusRequest(handle, BufferText(found.model)));
    }
  }
  if (!held) {
    ReleasePort(handle);
    FreeSlot(index);
  }
  return found;
}

void ProbePorts(EnumCallback callback, const PortFilter &filter, const Switches &switches) {
  bool go = true;
  for (int index = 0; index < kPortCount && go; ++index) {
    PeripheralId id = 0;
    const bool selected = filter.everyPort || EqualsIgnoringCase(filter.name, kPortNames[index]);
    if (selected) {
      const DeviceIdFields found = ProbePort(index, switches);
      if (found.model[0] != '\0' && (found.hasPjl == 1 || found.hasTzn == 1)) {
        // kPortNames are literals, so their data are terminated texts.
        id = DBAddEntry(0, found.model.data(), kPortNames[index].data(),
                        found.hasTzn == 1 ? kTypeTzn : kTypeTandril);
      }
    }
    go = Report(callback, id);
  }
}

}  // namespace

std::uint32_t EnumPeripherals(EnumCallback callback, const char *transport, const char *portFilter,
                              std::uint32_t rescan) {
  if (transport == nullptr ||
      !EqualsIgnoringCase(BoundedText(transport, kTransportReadLimit), kTransport)) {
    return TRX_NOT_SERVED;
  }
  const Switches switches = ReadSwitches();
  const PortFilter filter = ReadFilter(portFilter);
  const PeripheralList *list = DBGetList(DB_LIST_ALL);
  if (list != nullptr && list->count > 0 && rescan == 0) {
    ReportFromDatabase(*list, callback, filter);
  } else {
    ProbePorts(callback, filter, switches);
  }
  return TRX_OK;
}

}  // namespace tandril
