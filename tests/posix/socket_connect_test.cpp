// Resolving and connecting within a budget, and the one-line reasons of each failure.
#include <gtest/gtest.h>

#include <chrono>

#include "net/socket_connect.h"
#include "ports/target.h"
#include "posix/loopback_pair.h"

namespace tandril::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::ClosedLoopbackPort;
using testsupport::LoopbackListener;

// Real-time bounds: never early; late only by what a loaded machine may add.
constexpr milliseconds kSlack{900};

// The cast by type is the check here: std::get throws when the value parsed to another kind of
// target, so a mistyped literal ends its test at once. The parse's own error is not looked at.
SocketTarget Target(const char *value) {
  return std::get<SocketTarget>(ports::ParseTarget(value).target);
}

TEST(SocketResolve, LiteralsNeedNoLookupAndCarryThePort) {
  const Resolved v4 = ResolveTarget(Target("socket://127.0.0.1:9101"));
  ASSERT_EQ(v4.status, ResolveStatus::kOk);
  ASSERT_EQ(v4.addresses.size(), 1u);
  EXPECT_EQ(AddressText(v4.addresses[0]), "127.0.0.1");
  // The port lies in the sockaddr in network byte order, so it is turned back before the
  // comparison; the cast has to match the literal's family, sockaddr_in here and sockaddr_in6
  // below.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in *>(&v4.addresses[0].storage)->sin_port), 9101);
  // No port in the value: the 9100 expected below is the default that parsing fills in.
  const Resolved v6 = ResolveTarget(Target("socket://[::1]"));
  ASSERT_EQ(v6.status, ResolveStatus::kOk);
  EXPECT_EQ(AddressText(v6.addresses[0]), "::1");
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6 *>(&v6.addresses[0].storage)->sin6_port),
            9100);
}

TEST(SocketResolve, ANameFromTheHostsFileResolves) {
  // /etc/hosts answers localhost: no name server is asked.
  const Resolved local = ResolveTarget(Target("socket://localhost:9100"));
  ASSERT_EQ(local.status, ResolveStatus::kOk);
  // A hosts file may list localhost under either family, in any order and more than once, so one
  // loopback address among the results is enough.
  bool loopback = false;
  for (const Address &a : local.addresses) {
    loopback = loopback || AddressText(a) == "127.0.0.1" || AddressText(a) == "::1";
  }
  EXPECT_TRUE(loopback);
}

TEST(SocketConnect, ConnectsToAListenerAndGivesANonBlockingSocket) {
  LoopbackListener printer;
  const Address at = printer.address();
  Connected c = ConnectWithin(std::span(&at, 1));
  ASSERT_EQ(c.status, ConnectStatus::kOk);
  ASSERT_TRUE(c.fd.valid());
  // O_NONBLOCK is a status flag of the open file and FD_CLOEXEC a flag of the descriptor, hence
  // two different fcntl queries.
  EXPECT_NE(fcntl(c.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(c.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // Accepting proves that the connection reached this listener, not just that the call reported
  // success.
  EXPECT_TRUE(printer.Accept().valid());
}

TEST(SocketConnect, AnIpv6LiteralConnectsOverIpv6) {
  UniqueFd listener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays zero, which lets bind choose a free one; getsockname then writes the chosen
  // port back into the same struct, and the target value is built from it.
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof at;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&at), sizeof at), 0)
      << "no IPv6 loopback here";
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr *>(&at), &size), 0);
  const std::string value = "socket://[::1]:" + std::to_string(ntohs(at.sin6_port));
  const Resolved r = ResolveTarget(Target(value.c_str()));
  ASSERT_EQ(r.status, ResolveStatus::kOk);
  const Connected c = ConnectWithin(r.addresses);
  ASSERT_EQ(c.status, ConnectStatus::kOk);
  EXPECT_EQ(AddressText(c.address), "::1");
  EXPECT_EQ(TargetText(Target(value.c_str())), "[::1]:" + std::to_string(ntohs(at.sin6_port)));
}

TEST(SocketConnect, AClosedPortIsRefusedAtOnceAndTheNextAddressIsTried) {
  // Port 1 is only a placeholder that makes the value parse. The resolved address is patched below
  // with a port known to be closed.
  const SocketTarget closed = Target("socket://127.0.0.1:1");
  Resolved r = ResolveTarget(closed);
  auto *v4 = reinterpret_cast<sockaddr_in *>(&r.addresses[0].storage);
  v4->sin_port = htons(ClosedLoopbackPort());
  const auto start = Clock::now();
  const Connected refused = ConnectWithin(r.addresses);
  // The default budget reads as 2 s in the failure texts, so ending within 900 ms shows that the
  // refusal itself ended the call, not the budget.
  EXPECT_LT(Clock::now() - start, kSlack);
  EXPECT_EQ(refused.status, ConnectStatus::kRefused);
  EXPECT_EQ(ConnectFailureText(Target("socket://192.0.2.7:9100"), refused),
            "connection refused by 192.0.2.7:9100");
  EXPECT_FALSE(refused.fd.valid());

  LoopbackListener printer;
  // The closed address stays first in the list, so success is possible only if the refusal moves
  // the attempt on to the second one.
  r.addresses.push_back(printer.address());
  EXPECT_EQ(ConnectWithin(r.addresses).status, ConnectStatus::kOk);
}

TEST(SocketConnect, ABlackHoleEndsOnTheBudgetAsNoAnswer) {
  // TEST-NET-1 is never routed: the connect is only attempted, nothing is sent beyond it.
  const Resolved r = ResolveTarget(Target("socket://192.0.2.7:9100"));
  const auto start = Clock::now();
  const Connected c = ConnectWithin(r.addresses, 300);
  const auto took = Clock::now() - start;
  // Some networks say at once that the address cannot be reached; none may take longer.
  if (c.status != ConnectStatus::kUnreachable) {
    EXPECT_EQ(c.status, ConnectStatus::kNoAnswer);
    EXPECT_GE(took, milliseconds(300));
  }
  // This bound, 300 + 900 = 1200 ms, holds for both outcomes; the lower one applies only when the
  // budget had to run out.
  EXPECT_LT(took, milliseconds(300) + kSlack);
  EXPECT_FALSE(c.fd.valid());
}

TEST(SocketConnect, ReasonsReadAsOneLineEach) {
  // Without a port in the value, the connect texts below show the default 9100, while the resolve
  // texts name the host alone.
  const SocketTarget named = Target("socket://printer.example");
  Resolved notFound;
  notFound.status = ResolveStatus::kNotFound;
  EXPECT_EQ(ResolveFailureText(named, notFound), "name printer.example not found");
  Resolved silent;
  silent.status = ResolveStatus::kNoAnswer;
  EXPECT_EQ(ResolveFailureText(named, silent),
            "no answer from the name service for printer.example within 2 s");
  Connected late;
  late.status = ConnectStatus::kNoAnswer;
  EXPECT_EQ(ConnectFailureText(named, late), "no answer from printer.example:9100 within 2 s");
  // 1500 ms is no whole number of seconds, so it is expected in milliseconds, where the default
  // budget is written as 2 s.
  EXPECT_EQ(ConnectFailureText(named, late, 1500),
            "no answer from printer.example:9100 within 1500 ms");
  Connected unreachable;
  unreachable.status = ConnectStatus::kUnreachable;
  // The errno supplies the words in parentheses, the system's own text for ENETUNREACH.
  unreachable.err = ENETUNREACH;
  EXPECT_EQ(ConnectFailureText(Target("socket://[::1]:9"), unreachable),
            "[::1]:9 cannot be reached (Network is unreachable)");
}

}  // namespace
}  // namespace tandril::net
