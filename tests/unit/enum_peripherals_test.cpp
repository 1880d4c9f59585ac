/*
 * Runs TRXEnumPeripherals against fake ports and a fake database and checks which printers are
 * registered, which are reported and what is sent to them. A call takes one of two roads: with
 * entries in the database and no rescan it walks them and reports those of this transport,
 * otherwise it opens the ports, asks for device IDs and registers what it finds. Since a probe
 * fills the database, a test that wants a second probe has to ask for a rescan. The callback
 * writes into the same log as the fakes, so the order of reports and port calls can be checked
 * too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/switches.h"
#include "fakes/fake_peridb.h"
#include "fakes/fake_platform.h"
#include "port/port_table.h"
#include "port/status_request.h"
#include "tandril/transport.h"
#include "unit/fake_views.h"

namespace tandril {
namespace {

using fake::Logged;
using fake::Raw;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Device IDs as printers send them.
constexpr const char *kPjlListed = "MFG:ZQ;CMD:PJL,PCL;MDL:ZQ Marlin;CLS:PRINTER;";
// Speaks PJL but has a model that is not on the list: it is registered and gets no status request.
constexpr const char *kPjlUnlisted = "MFG:ZQ;CMD:PJL,PCL;MDL:ZQ Heron 2;CLS:PRINTER;";
constexpr const char *kTznOnly = "MFG:ZQ;CMD:TZN;MDL:ZQ Osprey;";
// Speaks both languages, so the switches decide which type it is registered under. It also uses
// the long spellings of the keys.
constexpr const char *kBoth = "MFG:ZQ;COMMAND SET:PJL,TZN;MODEL:ZQ Brevant 7R;";
// Has a language but no model, so there is no name to register it by.
constexpr const char *kPjlNoModel = "MFG:ZQ;CMD:PJL,PCL;CLS:PRINTER;";

const std::string kRequest(kStatusRequest);

// What the callback saw, and when it stops the enumeration.
std::vector<PeripheralId> g_reported;
std::size_t g_stopAfter = 0;  // 0: never stops

// A plain function without a context argument, which is why its results live in globals. Returning
// 0 stops the enumeration and 1 lets it go on: with g_stopAfter at 2, the first report returns 1
// and the second 0.
int32_t Collect(PeripheralId id) {
  g_reported.push_back(id);
  fake::CallLog().push_back("report " + std::to_string(id));
  return g_stopAfter != 0 && g_reported.size() >= g_stopAfter ? 0 : 1;
}

// SetUp also clears what the callback saw, so tables can call it between cases and compare
// identifiers that start at 1 again.
class EnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetFake();
    fake::ResetDb();
    g_reported.clear();
    g_stopAfter = 0;
  }

  // Stores raw bytes, so that values of an unusual length or type can be tried as well.
  static void SetSwitch(std::string_view key, std::vector<std::uint8_t> bytes) {
    fake::Fake().settings[{std::string(key), "Enumerate"}] = std::move(bytes);
  }
  // A switch that is off is left without a value rather than set to 0.
  static void Switches(bool pjl, bool tzn) {
    if (pjl) {
      fake::SetDword(std::string(kPjlSwitchKey), "Enumerate", 1);
    }
    if (tzn) {
      fake::SetDword(std::string(kTznSwitchKey), "Enumerate", 1);
    }
  }
  static void Attach(int index, const char *deviceId) {
    fake::Fake().ports[index].deviceIdReply = deviceId;
  }
  static uint32_t Enumerate(const char *filter = nullptr, uint32_t rescan = 0) {
    return TRXEnumPeripherals(Collect, "Tandril", filter, rescan);
  }
};

TEST_F(EnumTest, TheTransportNameIsCheckedBeforeAnythingElse) {
  struct Case {
    const char *name;
    uint32_t result;
  };
  // Letter case is ignored, but the name must match in full: one character more, one less or a
  // space at either end is not served, and neither is null.
  const Case cases[] = {
      {"Tandril", TRX_OK},          {"tandril", TRX_OK},
      {"TANDRIL", TRX_OK},          {"Tandril1", TRX_NOT_SERVED},
      {"Tandril ", TRX_NOT_SERVED}, {"", TRX_NOT_SERVED},
      {"Tandri", TRX_NOT_SERVED},   {" Tandril", TRX_NOT_SERVED},
      {"TZN", TRX_NOT_SERVED},      {"Tandril\xc4", TRX_NOT_SERVED},
      {nullptr, TRX_NOT_SERVED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    SetUp();
    // Switches on and printers attached mean that a wrongly accepted name would leave traces in
    // the log.
    Switches(true, true);
    for (int i = 0; i < kPortCount; ++i) {
      Attach(i, kPjlListed);
    }
    EXPECT_EQ(TRXEnumPeripherals(Collect, c.name, nullptr, 0), c.result);
    if (c.result == TRX_OK) {
      EXPECT_THAT(Logged("settings"), ElementsAre("settings"));
      EXPECT_EQ(Logged("open").size(), 3u);
    } else {
      // No settings, no database, no port.
      EXPECT_THAT(fake::CallLog(), IsEmpty());
      EXPECT_THAT(g_reported, IsEmpty());
      // A refused name must not use up the request a port still owes.
      for (int i = 0; i < kPortCount; ++i) {
        EXPECT_EQ(Raw(i).statusDone, 0u);
      }
    }
  }
}

TEST_F(EnumTest, TheTypicalRoadProbesEveryPortInOrder) {
  Switches(true, true);
  for (int i = 0; i < kPortCount; ++i) {
    Attach(i, kPjlListed);
  }
  EXPECT_EQ(Enumerate(), TRX_OK);
  std::vector<std::string> expected = {"settings", "DBGetList 32"};
  for (int i = 0; i < kPortCount; ++i) {
    const std::string port = "LPT" + std::to_string(i + 1);
    // The port is closed before the printer is registered, and registered before it is reported.
    // The callback can therefore already use the new identifier and open the port. One port is
    // finished before the next is opened.
    for (const std::string &line :
         {"open " + port, "timeouts " + port, "deviceid " + port, "write " + port + " 92",
          "close " + port, "DBAddEntry 0|ZQ Marlin|" + port + "|Tandril",
          "report " + std::to_string(i + 1)}) {
      expected.push_back(line);
    }
  }
  EXPECT_THAT(fake::CallLog(), ElementsAreArray(expected));
  EXPECT_THAT(g_reported, ElementsAre(1u, 2u, 3u));
  for (int i = 0; i < kPortCount; ++i) {
    EXPECT_EQ(fake::Fake().ports[i].received, kRequest);
    EXPECT_EQ(Raw(i).statusDone, 1u);
    EXPECT_EQ(Raw(i).inUse, 0u);
    EXPECT_EQ(Raw(i).handle, PortHandle::kNone);
  }
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

TEST_F(EnumTest, TheStatusRequestGoesOutOnlyWhileOwed) {
  Switches(true, false);
  Attach(0, kPjlListed);
  Attach(1, kPjlListed);
  fake::Fake().ports[1].writeMode = fake::WriteMode::kStall;  // runs out of budget
  Attach(2, kPjlListed);
  // Any value other than 0 counts as done. Using 7 shows that the mark is left alone and not
  // merely set to 1 again.
  Raw(2).statusDone = 7;  // owes nothing already: left as it is
  EXPECT_EQ(Enumerate(), TRX_OK);
  EXPECT_EQ(fake::Fake().ports[0].received, kRequest);
  EXPECT_EQ(Raw(0).statusDone, 1u);
  // The stalled port keeps its debt, but the failed request does not stop its printer from being
  // registered.
  EXPECT_EQ(Raw(1).statusDone, 0u);
  EXPECT_EQ(fake::Fake().ports[2].received, "");
  EXPECT_EQ(Raw(2).statusDone, 7u);
  // Every printer is still registered and reported.
  EXPECT_THAT(g_reported, ElementsAre(1u, 2u, 3u));

  // The next enumeration sends only what is still owed, from its first byte.
  fake::Fake().ports[1].writeMode = fake::WriteMode::kAll;
  fake::CallLog().clear();
  // The first pass registered three printers, so only a rescan gets back to the ports.
  EXPECT_EQ(Enumerate(nullptr, 1), TRX_OK);
  EXPECT_THAT(Logged("write"), ElementsAre("write LPT2 92"));
  // The fake port collects its input over both passes, so equality means that one request arrived
  // in total.
  EXPECT_EQ(fake::Fake().ports[0].received, kRequest);
  EXPECT_EQ(fake::Fake().ports[1].received, kRequest);
  EXPECT_EQ(Raw(1).statusDone, 1u);

  fake::CallLog().clear();
  EXPECT_EQ(Enumerate(nullptr, 1), TRX_OK);
  EXPECT_THAT(Logged("write"), IsEmpty());
  // A rescan registers the printers again, though they are already in the database.
  EXPECT_EQ(Logged("DBAddEntry").size(), 3u);
}

TEST_F(EnumTest, AnUnlistedModelIsRegisteredAndMarksThePortDone) {
  Switches(true, false);
  Attach(0, kPjlUnlisted);
  EXPECT_EQ(Enumerate("LPT1"), TRX_OK);
  EXPECT_THAT(Logged("DBAddEntry"), ElementsAre("DBAddEntry 0|ZQ Heron 2|LPT1|Tandril"));
  EXPECT_THAT(Logged("write"), IsEmpty());
  // An unlisted model settles the question for the port just as a sent request does. The mark
  // belongs to the port, not to the printer attached to it.
  EXPECT_EQ(Raw(0).statusDone, 1u);

  // A listed printer attached later gets nothing on that port.
  Attach(0, kPjlListed);
  EXPECT_EQ(Enumerate("LPT1", 1), TRX_OK);
  EXPECT_THAT(Logged("write"), IsEmpty());
  // The log was not cleared in between, so it holds one registration from each pass.
  EXPECT_THAT(Logged("DBAddEntry"), ElementsAre("DBAddEntry 0|ZQ Heron 2|LPT1|Tandril",
                                                "DBAddEntry 0|ZQ Marlin|LPT1|Tandril"));
}

TEST_F(EnumTest, TheSwitchesDecideWhatIsRegisteredAndWhoGetsTheRequest) {
  const std::vector<std::uint8_t> on = {1, 0, 0, 0};
  struct Case {
    const char *what;
    std::vector<std::uint8_t> pjl;  // empty: no value
    std::vector<std::uint8_t> tzn;
    // Per port (PJL only, TZN only, both): registered type ("" none), and the request.
    const char *types[kPortCount];
    bool request[kPortCount];
  };
  // A value counts as on when it is 1 in one byte or in four. The text "1", five bytes and the
  // number 2 are off. With both switches on, the printer speaking both languages becomes TZN, and
  // only printers registered as "Tandril" get the request.
  const Case cases[] = {
      {"off/off", {}, {}, {"", "", ""}, {false, false, false}},
      {"on/off", on, {}, {"Tandril", "", "Tandril"}, {true, false, true}},
      {"off/on", {}, on, {"", "TZN", "TZN"}, {false, false, false}},
      {"on/on", on, on, {"Tandril", "TZN", "TZN"}, {true, false, false}},
      {"pjl one byte 1", {1}, {}, {"Tandril", "", "Tandril"}, {true, false, true}},
      {"pjl the string \"1\"", {'1', 0}, on, {"", "TZN", "TZN"}, {false, false, false}},
      {"pjl five bytes", {1, 0, 0, 0, 0}, {}, {"", "", ""}, {false, false, false}},
      {"pjl 2, tzn 0", {2, 0, 0, 0}, {0, 0, 0, 0}, {"", "", ""}, {false, false, false}},
  };
  // One model per port, matching the device IDs attached below.
  const std::string models[kPortCount] = {"ZQ Marlin", "ZQ Osprey", "ZQ Brevant 7R"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (!c.pjl.empty()) {
      SetSwitch(kPjlSwitchKey, c.pjl);
    }
    if (!c.tzn.empty()) {
      SetSwitch(kTznSwitchKey, c.tzn);
    }
    Attach(0, kPjlListed);
    Attach(1, kTznOnly);
    Attach(2, kBoth);
    EXPECT_EQ(Enumerate(), TRX_OK);
    std::vector<std::string> registered;
    for (int i = 0; i < kPortCount; ++i) {
      const std::string port = "LPT" + std::to_string(i + 1);
      if (c.types[i][0] != '\0') {
        registered.push_back("DBAddEntry 0|" + models[i] + "|" + port + "|" + c.types[i]);
      }
      EXPECT_EQ(fake::Fake().ports[i].received, c.request[i] ? kRequest : "") << port;
      // Every port is opened and asked, whatever the switches.
      EXPECT_EQ(fake::Fake().ports[i].opens, 1) << port;
      EXPECT_EQ(fake::Fake().ports[i].closes, 1) << port;
    }
    EXPECT_THAT(Logged("DBAddEntry"), ElementsAreArray(registered));
    // One report is expected per registration, so a printer that is passed over is not reported
    // either.
    EXPECT_EQ(g_reported.size(), registered.size());
  }
}

TEST_F(EnumTest, PortsThatGiveNoModelOrNoDeviceIdYieldNothing) {
  Switches(true, true);
  Attach(0, kPjlNoModel);
  // A reply is in place but the query fails, so a probe that ignores the failure would register
  // this printer.
  fake::Fake().ports[1].deviceIdFails = true;
  fake::Fake().ports[1].deviceIdReply = kPjlListed;
  fake::Fake().ports[2].present = false;
  EXPECT_EQ(Enumerate(), TRX_OK);
  EXPECT_THAT(Logged("DBAddEntry"), IsEmpty());
  EXPECT_THAT(Logged("write"), IsEmpty());
  EXPECT_THAT(g_reported, IsEmpty());
  EXPECT_EQ(fake::OpenHandleCount(), 0);
  for (int i = 0; i < kPortCount; ++i) {
    EXPECT_EQ(Raw(i).inUse, 0u);
    // With no model there is nothing to look up in the list, so the ports go on owing their
    // request.
    EXPECT_EQ(Raw(i).statusDone, 0u);
  }
}

TEST_F(EnumTest, TheFilterSelectsPortsOnTheProbePath) {
  struct Case {
    const char *filter;
    std::vector<int> ports;
  };
  // No filter or one starting with '*' takes all three ports, whatever follows the star. Otherwise
  // the whole name must match, ignoring letter case. Unlike a port name in the database, a filter
  // keeps its colon: "LPT2:" selects nothing here, though a channel opens on a port spelled that
  // way. An empty filter also selects nothing.
  const Case cases[] = {
      {nullptr, {0, 1, 2}}, {"*", {0, 1, 2}}, {"*xyz", {0, 1, 2}}, {"lpt2", {1}}, {"LPT3", {2}},
      {"LPT2:", {}},        {"", {}},         {"LPT4", {}},        {"LPT2 ", {}}, {"LPT", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter == nullptr ? "(null)" : c.filter);
    SetUp();
    Switches(true, false);
    for (int i = 0; i < kPortCount; ++i) {
      Attach(i, kPjlUnlisted);
    }
    EXPECT_EQ(Enumerate(c.filter), TRX_OK);
    std::vector<std::string> opened;
    std::vector<std::string> registered;
    for (int i : c.ports) {
      const std::string port = "LPT" + std::to_string(i + 1);
      opened.push_back("open " + port);
      // Registered under the port's own name, never the filter's spelling.
      registered.push_back("DBAddEntry 0|ZQ Heron 2|" + port + "|Tandril");
    }
    EXPECT_THAT(Logged("open"), ElementsAreArray(opened));
    EXPECT_THAT(Logged("DBAddEntry"), ElementsAreArray(registered));
    EXPECT_EQ(g_reported.size(), c.ports.size());
  }
}

TEST_F(EnumTest, TheDatabasePathReportsThisTransportsEntriesWithoutOpeningAPort) {
  // Entry identifiers count from 1 in the order they are added below. Entries 3 and 5 belong to
  // other connection types.
  struct Case {
    const char *filter;
    std::vector<PeripheralId> reported;
    std::vector<PeripheralId> portsRead;  // whose local port is read
  };
  // The filter is compared with the entry's stored port name. Hence the empty filter, which
  // selects no port on a probe, finds entry 4 with its empty name, and "LPT3" finds nothing
  // because both entries there are of other types.
  const Case cases[] = {
      {nullptr, {1, 2, 4}, {}}, {"*", {1, 2, 4}, {}},     {"*LPT3", {1, 2, 4}, {}},
      {"lpt1", {1}, {1, 2, 4}}, {"LPT2", {2}, {1, 2, 4}}, {"LPT2:", {}, {1, 2, 4}},
      {"", {4}, {1, 2, 4}},     {"LPT3", {}, {1, 2, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter == nullptr ? "(null)" : c.filter);
    SetUp();
    // The switches play no part here: both stay off.
    fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");  // 1
    fake::AddDbEntry("ZQ Osprey", "lpt2", "TANDRIL");  // 2
    fake::AddDbEntry("ZQ Osprey", "LPT3", "TZN");      // 3
    fake::AddDbEntry("ZQ Marlin", "", "tandril");      // 4
    fake::AddDbEntry("Other", "LPT3", "Tandril2");     // 5
    for (int i = 0; i < kPortCount; ++i) {
      // Attached so that a probe by mistake would register something and be noticed.
      Attach(i, kPjlListed);
    }
    EXPECT_EQ(Enumerate(c.filter), TRX_OK);
    EXPECT_THAT(g_reported, ElementsAreArray(c.reported));
    std::vector<std::string> portReads;
    for (PeripheralId id : c.portsRead) {
      portReads.push_back("DBGetLocalPort " + std::to_string(id) + " size 32");
    }
    // The type is checked first: five types are read, but ports only for the three entries that
    // pass. A filter that takes everything needs no port name and reads none.
    EXPECT_THAT(Logged("DBGetLocalPort"), ElementsAreArray(portReads));
    EXPECT_EQ(Logged("DBGetConnectionType").size(), 5u);
    EXPECT_THAT(Logged("open"), IsEmpty());
    EXPECT_THAT(Logged("deviceid"), IsEmpty());
    EXPECT_THAT(Logged("DBAddEntry"), IsEmpty());
    // Settings first, then the list, on this path too.
    ASSERT_GE(fake::CallLog().size(), 2u);
    EXPECT_EQ(fake::CallLog()[0], "settings");
    EXPECT_EQ(fake::CallLog()[1], "DBGetList 32");
  }
}

TEST_F(EnumTest, ANodeWithoutAnIdentifierIsSkippedAndTheWalkGoesOn) {
  // Put into the list directly, because the entry must carry the identifier 0, which stands for no
  // peripheral.
  fake::Db().entries.push_back({0, "ZQ Marlin", "LPT1", "Tandril"});
  const PeripheralId second = fake::AddDbEntry("ZQ Osprey", "LPT2", "Tandril");
  EXPECT_EQ(Enumerate(), TRX_OK);
  EXPECT_THAT(g_reported, ElementsAre(second));
  EXPECT_THAT(Logged("open"), IsEmpty());
}

TEST_F(EnumTest, ADatabaseOfOtherTypesReportsNothingAndProbesNothing) {
  Switches(true, true);
  Attach(0, kPjlListed);
  fake::AddDbEntry("ZQ Osprey", "LPT1", "TZN");
  fake::AddDbEntry("ZQ Osprey", "LPT2", "TZN");
  EXPECT_EQ(Enumerate(), TRX_OK);
  // Whether to probe depends on the list being empty, not on finding a match. Two entries of
  // another type are enough to keep the ports closed, even with a printer attached.
  EXPECT_THAT(fake::CallLog(), ElementsAre("settings", "DBGetList 32", "DBGetConnectionType 1",
                                           "DBGetConnectionType 2"));
  EXPECT_THAT(g_reported, IsEmpty());
}

TEST_F(EnumTest, RescanProbesEvenWithAFilledDatabase) {
  Switches(true, false);
  Attach(1, kPjlUnlisted);
  fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  // Any rescan value other than 0 will do, not just 1.
  EXPECT_EQ(Enumerate(nullptr, 5), TRX_OK);
  EXPECT_THAT(Logged("DBGetConnectionType"), IsEmpty());
  EXPECT_EQ(Logged("open").size(), 3u);
  EXPECT_THAT(Logged("DBAddEntry"), ElementsAre("DBAddEntry 0|ZQ Heron 2|LPT2|Tandril"));
  // The entry on LPT1 is not reported, because nothing answers there now. The printer found on
  // LPT2 gets the next identifier, 2.
  EXPECT_THAT(g_reported, ElementsAre(2u));
}

TEST_F(EnumTest, ANullListIsAnEmptyOne) {
  Switches(true, false);
  Attach(0, kPjlUnlisted);
  fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  // The entry still exists but the list comes back null, so the call goes on to probe. The new
  // printer gets identifier 2 because 1 is taken.
  fake::Db().nullList = true;
  EXPECT_EQ(Enumerate(), TRX_OK);
  EXPECT_EQ(Logged("open").size(), 3u);
  EXPECT_THAT(g_reported, ElementsAre(2u));
}

TEST_F(EnumTest, TheCallbackStopsTheEnumeration) {
  Switches(true, false);
  for (int i = 0; i < kPortCount; ++i) {
    Attach(i, kPjlUnlisted);
  }
  g_stopAfter = 1;
  // Being stopped by the callback is still a success for the caller.
  EXPECT_EQ(Enumerate(), TRX_OK);
  EXPECT_THAT(Logged("open"), ElementsAre("open LPT1"));
  EXPECT_THAT(g_reported, ElementsAre(1u));

  // On the database path too: later entries are not even read.
  SetUp();
  fake::AddDbEntry("A", "LPT1", "Tandril");
  fake::AddDbEntry("B", "LPT2", "TZN");
  fake::AddDbEntry("C", "LPT2", "Tandril");
  fake::AddDbEntry("D", "LPT3", "Tandril");
  // Entry 2 is of another type and is not reported, so it does not count towards the two. The walk
  // ends at entry 3, and the type of entry 4 is not read.
  g_stopAfter = 2;
  EXPECT_EQ(Enumerate(), TRX_OK);
  EXPECT_THAT(g_reported, ElementsAre(1u, 3u));
  EXPECT_THAT(
      Logged("DBGetConnectionType"),
      ElementsAre("DBGetConnectionType 1", "DBGetConnectionType 2", "DBGetConnectionType 3"));
}

TEST_F(EnumTest, ANullCallbackStillDoesTheWork) {
  Switches(true, false);
  for (int i = 0; i < kPortCount; ++i) {
    Attach(i, kPjlListed);
  }
  // Without a callback the probe still registers printers and sends requests; only the reports
  // fall away.
  EXPECT_EQ(TRXEnumPeripherals(nullptr, "Tandril", nullptr, 0), TRX_OK);
  EXPECT_EQ(Logged("DBAddEntry").size(), 3u);
  EXPECT_EQ(Logged("write").size(), 3u);
  EXPECT_THAT(Logged("report"), IsEmpty());

  // The database path walks everything and reports nothing.
  fake::CallLog().clear();
  // The same call now takes the database road, because the first one registered three printers.
  EXPECT_EQ(TRXEnumPeripherals(nullptr, "Tandril", nullptr, 0), TRX_OK);
  EXPECT_EQ(Logged("DBGetConnectionType").size(), 3u);
  EXPECT_THAT(Logged("open"), IsEmpty());
}

TEST_F(EnumTest, NothingRegisteredIsNothingReported) {
  Switches(true, false);
  for (int i = 0; i < kPortCount; ++i) {
    Attach(i, kPjlUnlisted);
  }
  // The database refuses to give an identifier. There is then nothing to report, but that must not
  // end the probe early.
  fake::Db().addReturnsZero = true;
  EXPECT_EQ(Enumerate(), TRX_OK);
  // No identifier means no report, and the next port is still probed.
  EXPECT_EQ(Logged("DBAddEntry").size(), 3u);
  EXPECT_THAT(g_reported, IsEmpty());
}

TEST_F(EnumTest, AHeldPortOfThisProcessIsAskedThroughItsHandle) {
  Switches(true, false);
  Attach(0, kPjlListed);
  const PeripheralId id = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  Channel *channel = nullptr;
  ASSERT_EQ(TRXOpenChannel(id, 0, 0, 0, &channel), TRX_OK);
  const PortHandle handle = Raw(0).handle;
  // The request is owed again, so only the rule keeps the probe from sending it.
  Raw(0).statusDone = 0;
  // The open sent the request to this listed printer. Emptying the input makes any byte from the
  // probe visible.
  fake::Fake().ports[0].received.clear();
  fake::CallLog().clear();

  EXPECT_EQ(Enumerate("LPT1", 1), TRX_OK);
  // There is no open, timeouts or close in this log: the device ID is asked for through the handle
  // the channel already holds. Opening the port again would fail, and closing it would take it
  // away from the channel.
  EXPECT_THAT(fake::CallLog(), ElementsAre("settings", "DBGetList 32", "deviceid LPT1",
                                           "DBAddEntry 0|ZQ Marlin|LPT1|Tandril", "report 2"));
  EXPECT_EQ(fake::Fake().ports[0].received, "");
  EXPECT_EQ(Raw(0).inUse, 1u);
  EXPECT_EQ(Raw(0).handle, handle);
  // The probe sends nothing into a port that a channel is using, so the request stays owed for a
  // later open or probe.
  EXPECT_EQ(Raw(0).statusDone, 0u);
  EXPECT_EQ(fake::OpenHandleCount(), 1);

  // The channel still works, then closes as usual.
  uint32_t count = 4;
  EXPECT_EQ(TRXWriteChannel(channel, "@PJL", &count), TRX_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(TRXCloseChannel(channel), TRX_OK);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

TEST_F(EnumTest, APortHeldElsewhereIsNeverOpenedNorAsked) {
  Switches(true, false);
  for (int i = 0; i < kPortCount; ++i) {
    Attach(i, kPjlListed);
  }
  // A process is identified by its pid together with its start time, so a reused pid is not taken
  // for the old holder.
  const platform::ProcessIdentity other{999, 5};
  fake::Fake().othersAlive.push_back(other);
  const PortHandle foreign = fake::ForeignHandle();
  Raw(0) = PortSlot{1, 0, foreign, other.pid, 0, other.startTime};
  // This process's pid, but a handle this process never opened.
  const platform::ProcessIdentity self = fake::Fake().self;
  // The pid alone suggests that the port is held here, but the handle is unknown to this process.
  // The port must then be treated as held elsewhere, since asking through that handle would be
  // misuse.
  Raw(1) = PortSlot{1, 0, fake::ForeignHandle(), self.pid, 0, self.startTime};

  EXPECT_EQ(Enumerate(), TRX_OK);
  EXPECT_THAT(Logged("open"), ElementsAre("open LPT3"));
  EXPECT_THAT(Logged("deviceid"), ElementsAre("deviceid LPT3"));
  // The fake notes the use of handles it never gave out, so an empty list shows that neither
  // foreign handle was passed to it.
  EXPECT_THAT(fake::Fake().misuse, IsEmpty());
  EXPECT_THAT(Logged("DBAddEntry"), ElementsAre("DBAddEntry 0|ZQ Marlin|LPT3|Tandril"));
  EXPECT_EQ(fake::Fake().ports[0].received, "");
  EXPECT_EQ(fake::Fake().ports[1].received, "");
  // The slots are left exactly as they were.
  EXPECT_EQ(Raw(0).inUse, 1u);
  EXPECT_EQ(Raw(0).handle, foreign);
  EXPECT_EQ(Raw(0).holderPid, other.pid);
  EXPECT_EQ(Raw(0).statusDone, 0u);
  EXPECT_EQ(Raw(1).inUse, 1u);
}

TEST_F(EnumTest, APortWhoseHolderIsGoneIsProbedAgain) {
  Switches(true, false);
  Attach(0, kPjlListed);
  // The slot still says in use, but its holder is not among the living processes, so the claim no
  // longer counts. The port is opened afresh and the old handle is neither used nor closed.
  Raw(0) = PortSlot{1, 0, fake::ForeignHandle(), 999, 0, 5};  // 999 is not alive
  EXPECT_EQ(Enumerate("LPT1"), TRX_OK);
  EXPECT_THAT(Logged("open"), ElementsAre("open LPT1"));
  EXPECT_EQ(fake::Fake().ports[0].received, kRequest);
  EXPECT_THAT(fake::Fake().misuse, IsEmpty());
  EXPECT_EQ(Raw(0).inUse, 0u);
}

TEST_F(EnumTest, TextsFromTheDatabaseAreReadWithinTheirBuffers) {
  // Getters that leave no terminator: the type reads "Tandril" and padding, not "Tandril".
  // A read past the buffer is what the sanitizer build catches here.
  fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  fake::Db().unterminated = true;
  EXPECT_EQ(Enumerate("LPT1"), TRX_OK);
  // The padded type does not match, so the entry is passed over before its port name is read.
  EXPECT_THAT(g_reported, IsEmpty());
  EXPECT_THAT(Logged("DBGetLocalPort"), IsEmpty());
}

TEST_F(EnumTest, ACallbackMayOpenAChannelOnThePortJustProbed) {
  Switches(true, false);
  Attach(0, kPjlListed);
  // Static because the callback must convert to a plain function pointer and so cannot capture
  // anything. The pointer is reset below, as statics keep their value when the test is repeated in
  // one process.
  static Channel *opened = nullptr;
  static uint32_t openResult = 0;
  opened = nullptr;
  auto openFromCallback = [](PeripheralId id) -> int32_t {
    openResult = TRXOpenChannel(id, 0, 0, 0, &opened);
    return 1;
  };
  // The open inside the callback can work only if the probe has already closed the port and
  // cleared its slot.
  EXPECT_EQ(TRXEnumPeripherals(openFromCallback, "Tandril", "LPT1", 0), TRX_OK);
  ASSERT_EQ(openResult, TRX_OK);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(Raw(0).inUse, 1u);
  // The probe sent the request; the open owes nothing more.
  EXPECT_EQ(fake::Fake().ports[0].received, kRequest);
  // One write for the probe and the open together: the probe had set the mark before it made the
  // report.
  EXPECT_THAT(Logged("write"), ElementsAre("write LPT1 92"));
  EXPECT_EQ(TRXCloseChannel(opened), TRX_OK);
  EXPECT_EQ(Raw(0).inUse, 0u);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace tandril
