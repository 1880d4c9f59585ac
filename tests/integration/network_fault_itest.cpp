// Faults on a network printer's socket, through the tandril command: a printer that hangs up
// or is switched off mid-job, stops reading, trickles; names that do not resolve or whose
// name service never answers; an agent that is not there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "network_printer.h"
#include "ports/shared_table.h"
#include "support/cli_run.h"
#include "support/eventually.h"
#include "support/snmpd_agent.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using testsupport::SnmpdAgent;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;
using vprinter::CtlFile;
using namespace std::chrono_literals;

constexpr const char *kPlainId = "MFG:Bench;MDL:Net Laser 1;CMD:PJL;";

using testsupport::Eventually;

// A name server on a loopback address of its own: NXDOMAIN for every name but `silent`,
// which it never answers.
class FakeNameServer {
 public:
  explicit FakeNameServer(std::string silent) : silent_(std::move(silent)) {
    // An address of this process's own in 127.0.0.0/8: parallel tests never share one.
    const unsigned pid = static_cast<unsigned>(getpid());
    address_ = "127.53." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(1 + pid % 250);
    fd_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
    ok_ = bind(fd_.get(), reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    if (ok_) {
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~FakeNameServer() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string &address() const { return address_; }

 private:
  // The query's name, dotted, from the question after the 12-byte header.
  static std::string QueryName(const unsigned char *q, std::size_t n) {
    std::string name;
    for (std::size_t at = 12; at < n && q[at] != 0;) {
      const std::size_t label = q[at];
      if (at + 1 + label > n) {
        return {};
      }
      if (!name.empty()) {
        name += '.';
      }
      name.append(reinterpret_cast<const char *>(q + at + 1), label);
      at += 1 + label;
    }
    return name;
  }
  void Serve() {
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        continue;
      }
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n =
          recvfrom(fd_.get(), query, sizeof query, 0, reinterpret_cast<sockaddr *>(&from), &size);
      if (n < 12 || QueryName(query, static_cast<std::size_t>(n)) == silent_) {
        continue;
      }
      // The query back, as an answer with no records: no such name.
      query[2] = 0x81;  // response, recursion desired
      query[3] = 0x83;  // recursion available, NXDOMAIN
      for (int i = 6; i < 12; ++i) {
        query[i] = 0;  // no answers, authorities or additions
      }
      sendto(fd_.get(), query, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr *>(&from),
             size);
    }
  }

  std::string silent_;
  std::string address_;
  UniqueFd fd_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `tandril args` in a mount namespace of its own whose /etc/resolv.conf is `resolvConf`:
// every name it looks up goes to the fake server, nothing leaves the machine. Its stdout.
CliRun RunWithResolver(const std::vector<std::string> &args, const std::string &resolvConf) {
  char dir[] = "/tmp/tandril-dns-run.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return {};
  }
  const std::string out = std::string(dir) + "/out";
  const std::string err = std::string(dir) + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      _exit(126);
    }
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    ExecCli(args, 60);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun run;
  run.exit = ExitCode(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  unlink(out.c_str());
  unlink(err.c_str());
  rmdir(dir);
  return run;
}

class NetworkFault : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(printer_.SetDeviceId(0, kPlainId));
    Map("socket://127.0.0.1:" + std::to_string(printer_.listenPort()));
    (void)posix::AttachSharedTable();
  }
  void TearDown() override { posix::DetachPortTable(); }

  void Map(const std::string &value, std::uint16_t snmpPort = 1) const {
    // No agent listens on port 1: SNMP is missing unless a test starts one.
    MapNetworkLpt1(env_, value, snmpPort);
  }

  std::string Job(std::size_t size) const {
    std::string job(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      job[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    WriteFile(env_.dir() + "/job.bin", job);
    return job;
  }

  // Prints the job in the background; `during` runs once the printer has taken `after` bytes.
  template <typename During>
  CliRun PrintAndMeanwhile(unsigned id, std::size_t after, During during) {
    CliRun run;
    std::thread print([&] {
      run = RunCli({"print", std::to_string(id), env_.dir() + "/job.bin", "--stall-timeout", "3"},
                   nullptr, 60);
    });
    EXPECT_TRUE(Eventually([&] {
      const std::string total = printer_.ReadCtl(0, CtlFile::kReceivedTotal);
      return !total.empty() && std::stoull(total) >= after;
    }));
    during();
    print.join();
    return run;
  }

  VPrinterMount printer_{VPrinterMount::Access::kOwner, "127.0.0.1:0"};
  TestEnvironment env_;
};

TEST_F(NetworkFault, WithoutAnAgentThePrinterIsStillFoundAndPrints) {
  // No SNMP: the ID from PJL INFO ID, no lines; the job goes through all the same.
  const unsigned id = DiscoverLpt1();
  ASSERT_NE(id, 0u);
  const std::string job = Job(64 * 1024);
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun print = RunCli({"print", std::to_string(id), env_.dir() + "/job.bin"}, nullptr, 60);
  ASSERT_EQ(print.exit, 0) << Describe(print);
  EXPECT_TRUE(Eventually([&] {
    return printer_.ReadCtl(0, CtlFile::kReceivedTotal) == std::to_string(job.size()) + "\n";
  }));
  ExpectSameBytes(printer_.Received(0), job, "printed without SNMP");
}

TEST_F(NetworkFault, APrinterThatHangsUpOrIsSwitchedOffMidJobFailsThePrint) {
  const unsigned id = DiscoverLpt1();
  ASSERT_NE(id, 0u);
  Job(4 << 20);
  for (const char *fault : {"fail", "off"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(printer_.SetPresent(0, true));
    ASSERT_TRUE(printer_.SetWriteMode(0, "limit 100000"));
    ASSERT_TRUE(printer_.ClearReceived(0));
    const CliRun run = PrintAndMeanwhile(id, 100000, [&] {
      if (std::string(fault) == "fail") {
        ASSERT_TRUE(printer_.SetWriteMode(0, "fail"));  // closes the connection
      } else {
        ASSERT_TRUE(printer_.SetPresent(0, false));  // resets it
      }
    });
    EXPECT_NE(run.exit, 0) << Describe(run);
    ExpectOneErrorLine(run, fault);
    EXPECT_THAT(run.err, HasSubstr("failed after")) << Describe(run);
    ASSERT_TRUE(printer_.SetWriteMode(0, "all"));
  }
}

TEST_F(NetworkFault, APrinterThatStopsReadingStallsThePrintOnItsTimeout) {
  const unsigned id = DiscoverLpt1();
  ASSERT_NE(id, 0u);
  Job(64 << 20);
  ASSERT_TRUE(printer_.SetWriteMode(0, "limit 50000"));
  const CliRun run = PrintAndMeanwhile(id, 50000, [] {});
  EXPECT_NE(run.exit, 0) << Describe(run);
  EXPECT_THAT(run.err, HasSubstr("took nothing for 3 s")) << Describe(run);
}

TEST_F(NetworkFault, ASlowTrickleStillGetsEveryByte) {
  const unsigned id = DiscoverLpt1();
  ASSERT_NE(id, 0u);
  const std::string job = Job(256 * 1024);
  ASSERT_TRUE(printer_.SetWriteMode(0, "pieces 512"));  // 512 bytes a millisecond
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun print = RunCli({"print", std::to_string(id), env_.dir() + "/job.bin"}, nullptr, 60);
  ASSERT_EQ(print.exit, 0) << Describe(print);
  // The printer takes what is still on its way after the host has gone.
  EXPECT_TRUE(Eventually([&] {
    return printer_.ReadCtl(0, CtlFile::kReceivedTotal) == std::to_string(job.size()) + "\n";
  }));
  ExpectSameBytes(printer_.Received(0), job, "trickled");
}

TEST_F(NetworkFault, AChannelHoldsTheNetworkPortAgainstOtherPrograms) {
  const unsigned id = DiscoverLpt1();
  ASSERT_NE(id, 0u);
  Job(64 << 20);
  ASSERT_TRUE(printer_.SetWriteMode(0, "limit 10000"));
  const CliRun held = PrintAndMeanwhile(id, 10000, [&] {
    // While the job holds LPT1, another program's open finds it busy, not a second line.
    const CliRun second = RunCli({"status", std::to_string(id)}, nullptr, 30);
    EXPECT_NE(second.exit, 0) << Describe(second);
    EXPECT_THAT(second.err, HasSubstr("busy")) << Describe(second);
  });
  EXPECT_NE(held.exit, 0);
}

TEST_F(NetworkFault, NamesThatDoNotResolveOrWhoseNameServiceIsSilent) {
  FakeNameServer dns("slow.example");
  ASSERT_TRUE(dns.ok()) << "cannot bind " << dns.address() << ":53 (needs root)";
  const std::string conf = env_.dir() + "/resolv.conf";
  WriteFile(conf, "nameserver " + dns.address() + "\noptions timeout:10 attempts:1\n");

  Map("socket://printer.example:9100");
  const CliRun missing = RunWithResolver({"discover"}, conf);
  ASSERT_NE(missing.exit, 126) << "cannot set up the name service (needs root)";
  EXPECT_THAT(missing.out, HasSubstr("LPT1: name printer.example not found")) << Describe(missing);

  Map("socket://slow.example:9100");
  const auto start = std::chrono::steady_clock::now();
  const CliRun silent = RunWithResolver({"discover"}, conf);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(silent.out,
              HasSubstr("LPT1: no answer from the name service for slow.example within 2 s"))
      << Describe(silent);
  // The module's probe gives up on time, and the host's explanation reads its record.
  EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace tandril::clitest
