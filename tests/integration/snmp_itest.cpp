// The SNMP client and the printer query against a real snmpd that serves a printer's objects.
#include <gtest/gtest.h>

#include <chrono>

#include "ports/printer_query.h"
#include "support/snmpd_agent.h"

namespace tandril::snmp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::SnmpdAgent;

// Added to the time bounds for a slow machine: 600 ms becomes 1500 ms.
constexpr milliseconds kSlack{900};

// A 300 ms timeout and one retry make two tries, the 600 ms that the timeout test allows; change
// them together.
Agent At(const SnmpdAgent &snmpd, std::string community = "public") {
  Agent agent;
  agent.address = "127.0.0.1";
  agent.port = snmpd.port();
  agent.community = std::move(community);
  agent.timeoutMs = 300;
  agent.retries = 1;
  return agent;
}

TEST(SnmpClient, GetAndGetNextReadTheAgentsObjects) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  snmpd.SetDeviceId("MFG:ZQ;MDL:ZQ Marlin;CMD:PJL;");
  // The length is given because the second byte is zero: built from the literal alone, the string
  // would end after one byte.
  snmpd.SetErrorState(std::string("\x40\x00", 2));
  // Get needs the exact object, so the row number is added to the column; GetNext below starts
  // from the bare column and has to arrive at this same row.
  Oid row = kPpmDeviceIdColumn;
  row.push_back(1);
  const Oid objects[] = {row};
  const Reply got = Get(At(snmpd), objects);
  ASSERT_EQ(got.status, Status::kOk) << got.error;
  ASSERT_EQ(got.values.size(), 1u);
  EXPECT_EQ(got.values[0].type, ValueType::kOctets);
  EXPECT_EQ(got.values[0].octets, "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL;");

  const Oid columns[] = {kPpmDeviceIdColumn, kHrErrorStateColumn};
  const Reply next = GetNext(At(snmpd), columns);
  ASSERT_EQ(next.status, Status::kOk) << next.error;
  EXPECT_EQ(next.values[0].oid, row);
  // GetNext runs on into whatever follows when a column is empty, so the answer has to be checked
  // to lie within the column asked for.
  EXPECT_TRUE(IsBelow(next.values[1].oid, kHrErrorStateColumn));
  EXPECT_EQ(next.values[1].octets, std::string("\x40\x00", 2));
}

TEST(SnmpClient, AMissingObjectReadsAsMissing) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  // The description is never set here, so its row does not exist. The exchange still succeeds, and
  // the absence shows only in the value's type.
  Oid row = kHrDeviceDescrColumn;
  row.push_back(1);
  const Oid objects[] = {row};
  const Reply got = Get(At(snmpd), objects);
  ASSERT_EQ(got.status, Status::kOk) << got.error;
  EXPECT_EQ(got.values[0].type, ValueType::kMissing);
}

TEST(SnmpClient, AWrongCommunityOrNoAgentIsNoAnswerWithinTheTimeout) {
  SnmpdAgent snmpd("s3cret");
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  const Oid objects[] = {kPpmDeviceIdColumn};
  auto start = Clock::now();
  EXPECT_EQ(GetNext(At(snmpd, "public"), objects).status, Status::kNoAnswer);
  EXPECT_LT(Clock::now() - start, milliseconds(600) + kSlack);
  // The same agent answers the right community, so the silence above came from the wrong one and
  // not from a dead agent.
  EXPECT_EQ(GetNext(At(snmpd, "s3cret"), objects).status, Status::kOk);

  Agent nobody = At(snmpd);
  nobody.port = 1;  // nothing listens there
  start = Clock::now();
  // Any failure will do: a closed port may be reported as refused or may just stay silent until
  // the timeout.
  EXPECT_NE(GetNext(nobody, objects).status, Status::kOk);
  EXPECT_LT(Clock::now() - start, milliseconds(600) + kSlack);
}

TEST(PrinterQuery, ThePortMonitorIdAndTheErrorStateComeInOneExchange) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  snmpd.SetDeviceId("MFG:ZQ;MDL:ZQ Osprey;CMD:PJL;");
  // Set so that the id below shows the port monitor's id winning over the description when both
  // are there.
  snmpd.SetDescr("not used");
  snmpd.SetErrorState(std::string("\x02", 1));
  const PrinterQuery q = AskPrinter(At(snmpd));
  ASSERT_EQ(q.status, Status::kOk);
  EXPECT_EQ(NetworkDeviceId(q.answers), "MFG:ZQ;MDL:ZQ Osprey;CMD:PJL;");
  const ErrorLines lines = DecodeErrorState(q.answers.errorState.value_or(""));
  EXPECT_TRUE(lines.offline);
  EXPECT_FALSE(lines.paperOut);
}

TEST(PrinterQuery, WithoutAPortMonitorIdTheDescriptionOfThePrintersRowIsRead) {
  // The printer is device 3 of the agent: its error state's row says so.
  SnmpdAgent snmpd("public", 3);
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  snmpd.SetDescr("ZQ Marlin");
  // No error is flagged, but the row must exist, since it is what points to device 3. The length
  // keeps the zero byte from giving an empty string.
  snmpd.SetErrorState(std::string("\x00", 1));
  const PrinterQuery q = AskPrinter(At(snmpd));
  ASSERT_EQ(q.status, Status::kOk);
  EXPECT_FALSE(q.answers.deviceId.has_value());
  EXPECT_EQ(NetworkDeviceId(q.answers), "COMMAND SET:PJL;MODEL:ZQ Marlin;CLASS:PRINTER;");
}

TEST(PrinterQuery, AnAgentThatLiesGivesABoundedPrintableId) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  // The three unprintable bytes each become a question mark, so the first 16 characters keep their
  // places. With the 400 letters the id is 416 long and has to be cut to kNetworkDeviceIdMax.
  snmpd.SetDeviceId("MDL:\xff\xfe\x01;CMD:PJL;" + std::string(400, 'z'));
  const PrinterQuery q = AskPrinter(At(snmpd));
  ASSERT_EQ(q.status, Status::kOk);
  const std::string id = NetworkDeviceId(q.answers);
  EXPECT_EQ(id.size(), kNetworkDeviceIdMax);
  EXPECT_EQ(id.substr(0, 16), "MDL:???;CMD:PJL;");
}

}  // namespace
}  // namespace tandril::snmp
