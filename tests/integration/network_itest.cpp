// A network printer on LPT1: the TCP virtual printer with a real snmpd giving its device ID
// and error state, driven through the tandril command as a user drives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "network_printer.h"
#include "port/status_request.h"
#include "ports/shared_table.h"
#include "support/cli_run.h"
#include "support/snmpd_agent.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using testsupport::SnmpdAgent;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;
using vprinter::CtlFile;

constexpr const char *kMarlinId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";

class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(snmpd_.ok()) << snmpd_.error();
    snmpd_.SetDeviceId(kMarlinId);
    snmpd_.SetErrorState(std::string("\x00\x00", 2));
    MapLpt1("socket://127.0.0.1:" + std::to_string(printer_.listenPort()));
    (void)posix::AttachSharedTable();
  }
  void TearDown() override { posix::DetachPortTable(); }

  void MapLpt1(const std::string &value) const { MapNetworkLpt1(env_, value, snmpd_.port()); }

  // Why discovery found nothing on LPT1: its line.
  std::string WhyEmpty() {
    const CliRun run = RunCli({"discover"}, nullptr, 60);
    const std::size_t at = run.out.find("LPT1: ");
    return at == std::string::npos ? run.out + run.err
                                   : run.out.substr(at + 6, run.out.find('\n', at) - at - 6);
  }

  VPrinterMount printer_{VPrinterMount::Access::kOwner, "127.0.0.1:0"};
  SnmpdAgent snmpd_;
  TestEnvironment env_;
};

TEST_F(NetworkPort, DiscoveredFromSnmpThenStatusAndAByteExactPrint) {
  const CliRun table = RunCli({"discover"}, nullptr, 60);
  ASSERT_EQ(table.exit, 0) << Describe(table);
  EXPECT_THAT(table.out, HasSubstr("ZQ Marlin"));
  // A listed model: the status request went over the socket during the probe.
  EXPECT_EQ(printer_.Received(0), kStatusRequest);
  const unsigned id = DiscoverLpt1();
  ASSERT_NE(id, 0u);

  const CliRun status = RunCli({"status", std::to_string(id)}, nullptr, 30);
  EXPECT_EQ(status.exit, 0) << Describe(status);
  EXPECT_THAT(status.out, HasSubstr("READY"));

  std::string job(300 * 1024, '\0');
  for (std::size_t i = 0; i < job.size(); ++i) {
    job[i] = static_cast<char>((i * 131) % 256);
  }
  const std::string path = env_.dir() + "/job.bin";
  WriteFile(path, job);
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun print = RunCli({"print", std::to_string(id), path}, nullptr, 60);
  ASSERT_EQ(print.exit, 0) << Describe(print);
  // The whole job arrives, its last byte too.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (printer_.ReadCtl(0, CtlFile::kReceivedTotal) != std::to_string(job.size()) + "\n" &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ExpectSameBytes(printer_.Received(0), job, "printed over the socket");
}

TEST_F(NetworkPort, PaperOutFromSnmpShowsInStatus) {
  const unsigned id = DiscoverLpt1();
  ASSERT_NE(id, 0u);
  snmpd_.SetErrorState(std::string("\x40\x00", 2));  // noPaper
  const CliRun status = RunCli({"status", std::to_string(id)}, nullptr, 30);
  EXPECT_THAT(status.out + status.err, HasSubstr("paper out")) << Describe(status);
  snmpd_.SetErrorState(std::string("\x00\x00", 2));
  const CliRun clear = RunCli({"status", std::to_string(id)}, nullptr, 30);
  EXPECT_THAT(clear.out + clear.err, ::testing::Not(HasSubstr("paper out"))) << Describe(clear);
}

TEST_F(NetworkPort, WithoutSnmpTheIdComesFromPjlInfoId) {
  // The agent stops answering this community: the printer itself is asked.
  MapLpt1("socket://127.0.0.1:" + std::to_string(printer_.listenPort()));
  snmpd_.SetDeviceId(std::nullopt);
  snmpd_.SetErrorState(std::nullopt);
  ASSERT_TRUE(printer_.SetDeviceId(0, kMarlinId));
  const CliRun table = RunCli({"discover"}, nullptr, 60);
  ASSERT_EQ(table.exit, 0) << Describe(table);
  EXPECT_THAT(table.out, HasSubstr("ZQ Marlin"));
}

TEST(NetworkCommunity, TheAgentIsAskedWithTheCommunityTheSettingsGive) {
  VPrinterMount printer(VPrinterMount::Access::kOwner, "127.0.0.1:0");
  ASSERT_TRUE(printer.ok()) << printer.error();
  // The printer itself would say another model over PJL: which one shows tells who answered.
  ASSERT_TRUE(printer.SetDeviceId(0, "MFG:ZQ;MDL:ZQ Osprey;CMD:PJL;"));
  SnmpdAgent snmpd("s3cret");
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  snmpd.SetDeviceId(kMarlinId);
  TestEnvironment env;
  const std::string lpt1 = "socket://127.0.0.1:" + std::to_string(printer.listenPort());
  const std::string network = NetworkSection(snmpd.port());
  env.WriteRegistry(true, false, {lpt1, "", ""}, network);
  EXPECT_THAT(RunCli({"discover", "--rescan"}, nullptr, 60).out, HasSubstr("ZQ Osprey"));
  env.WriteRegistry(true, false, {lpt1, "", ""}, network + "\"Community\"=\"s3cret\"\n");
  EXPECT_THAT(RunCli({"discover", "--rescan"}, nullptr, 60).out, HasSubstr("ZQ Marlin"));
}

TEST_F(NetworkPort, ADeviceIdInTheValueIsUsedAsItStands) {
  snmpd_.SetDeviceId(std::nullopt);
  MapLpt1("socket://127.0.0.1:" + std::to_string(printer_.listenPort()) +
          "?id=MFG:ZQ;MDL:ZQ Osprey;CMD:PJL;");
  const CliRun table = RunCli({"discover"}, nullptr, 60);
  EXPECT_THAT(table.out, HasSubstr("ZQ Osprey")) << Describe(table);
}

TEST_F(NetworkPort, ALyingAgentGivesAPrintableBoundedModel) {
  snmpd_.SetDeviceId("MFG:ZQ;CMD:PJL;MDL:Bad\xff\x01Name" + std::string(400, 'x'));
  const CliRun json = RunCli({"--json", "discover"}, nullptr, 60);
  ASSERT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out, HasSubstr("\"model\":\"Bad??Name")) << Describe(json);
}

TEST_F(NetworkPort, EmptyPortsSayWhyInOneLine) {
  // Nothing listens: refused at once.
  printer_.SetPresent(0, false);
  EXPECT_EQ(WhyEmpty(), "connection refused by 127.0.0.1:" + std::to_string(printer_.listenPort()));
  // An unrouted TEST-NET address: only the connect is tried, and given up on time.
  MapLpt1("socket://192.0.2.7:9100");
  const auto start = std::chrono::steady_clock::now();
  const std::string why = WhyEmpty();
  const auto took = std::chrono::steady_clock::now() - start;
  if (why.find("cannot be reached") == std::string::npos) {
    EXPECT_EQ(why, "no answer from 192.0.2.7:9100 within 2 s");
  }
  // The module's probe and the host's look each wait at most the budget.
  EXPECT_LT(took, std::chrono::seconds(12));
}

}  // namespace
}  // namespace tandril::clitest
