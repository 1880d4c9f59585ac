// The backend's own side of cupsd's backend interface, spoken against libcups itself: the
// side channel answered to cupsSideChannelDoRequest, the back channel read with
// cupsBackChannelRead, the device lines beside cupsBackendReport's and the device URI beside
// cupsBackendDeviceURI's.
#include <cups/backend.h>
#include <cups/cups.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cups/backend_io.h"
#include "cups/side_channel.h"

namespace tandril::cups {
namespace {

// The tests put their own ends on the descriptors libcups names, and the side channel is served
// without being handed a descriptor, so both sides must mean the same numbers; a mismatch stops
// the build.
static_assert(kBackChannelFd == CUPS_BC_FD);
static_assert(kSideChannelFd == CUPS_SC_FD);

// Everything a descriptor gives until its end.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  // A read error ends the loop just as the end does. On a pipe the end comes only once every write
  // end is closed, so callers close their own before calling.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Socket pairs and pipes on descriptors far above 3 and 4, which the tests hand out
// themselves.
void High(int pair[2], int made[2]) {
  // F_DUPFD_CLOEXEC takes the lowest free descriptor from 30 up. Left where the system put it, an
  // end could sit on 3 or 4 itself and be closed by the dup2 that sets up a channel there.
  for (int i = 0; i < 2; ++i) {
    pair[i] = fcntl(made[i], F_DUPFD_CLOEXEC, 30);
    close(made[i]);
  }
}

void HighPair(int pair[2]) {
  int made[2];
  // ASSERT_EQ returns from its function without a value, so this helper has to be void and gives
  // the pair back through its argument.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, made), 0);
  High(pair, made);
}

void HighPipe(int pair[2]) {
  int made[2];
  ASSERT_EQ(pipe(made), 0);
  High(pair, made);
}

// Runs `child` in a forked process with its stdout on a pipe; what it printed.
template <typename Child>
std::string OutputOf(Child child) {
  int pipeFds[2];
  HighPipe(pipeFds);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    child();
    // _exit flushes nothing, and stdout on a pipe is fully buffered, so without this the output
    // would be lost. A plain exit would also run the test program's exit handlers in the child.
    std::fflush(stdout);
    _exit(0);
  }
  // Our write end has to go first or ReadAll never sees the end. Reading comes before waitpid
  // because a child that filled the pipe would block while we waited for it.
  close(pipeFds[1]);
  const std::string out = ReadAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(BackendIo, DeviceLinesAreTheOnesLibcupsPrints) {
  struct Case {
    const char *makeAndModel;
    const char *info;
    const char *deviceId;
    const char *location;
  };
  // libcups's own output is the expected value, so no quoting rule is spelled out here. The
  // literal is split after \x7f because a hex escape takes in every hex digit that follows, and
  // the e of "esc" is one.
  const Case cases[] = {
      {"ZQ Marlin", "ZQ Marlin on LPT1", "MFG:ZQ;MDL:Marlin;CMD:PJL;", ""},
      {"", "no make", "", ""},
      {"Say \"hi\"", "back\\slash", "MFG:A\"B;MDL:\\;", "room \"7\""},
      {"tab\there", "new\nline\rcr",
       "del\x7f"
       "esc\x1b",
       "bell\a"},
      {"Caf\xc3\xa9 \xe2\x82\xac", "\xff\xfe high bytes", "MFG:\xc3\xa9;", "x"},
  };
  for (const Case &c : cases) {
    const std::string ours = DeviceReportLine("direct", "tandril://LPT1", c.makeAndModel, c.info,
                                              c.deviceId, c.location);
    const std::string theirs = OutputOf([&] {
      cupsBackendReport("direct", "tandril://LPT1", c.makeAndModel, c.info, c.deviceId, c.location);
    });
    EXPECT_EQ(ours, theirs) << c.makeAndModel;
  }
}

TEST(BackendIo, TheDeviceUriIsTheOneLibcupsGives) {
  struct Case {
    const char *environment;  // DEVICE_URI; null: unset
    const char *argv0;
  };
  const Case cases[] = {
      {"tandril://LPT2", "tandril"},
      {"tandril://LPT2", "tandril://LPT3"},
      {nullptr, "tandril://LPT3"},
      {nullptr, "/usr/lib/cups/backend/tandril"},
  };
  for (const Case &c : cases) {
    if (c.environment != nullptr) {
      // Set or unset afresh for each case, since the variable would otherwise carry over from the
      // case before.
      setenv("DEVICE_URI", c.environment, 1);
    } else {
      unsetenv("DEVICE_URI");
    }
    char *argv[] = {const_cast<char *>(c.argv0), nullptr};
    const char *ours = GivenDeviceUri(c.argv0);
    const char *theirs = cupsBackendDeviceURI(argv);
    // Having no URI is an answer too, so both sides must agree on null before the strings are
    // compared.
    EXPECT_EQ(ours == nullptr, theirs == nullptr) << c.argv0;
    if (ours != nullptr && theirs != nullptr) {
      EXPECT_STREQ(ours, theirs);
    }
  }
  unsetenv("DEVICE_URI");
}

// Descriptor `fd` of this process replaced for the scope, and put back after.
class HeldDescriptor {
 public:
  // The copy fails with -1 when fd was not open, which tells the destructor to close fd rather
  // than restore it. Starting at 20 keeps the copy clear of 3 and 4.
  HeldDescriptor(int fd, int replacement) : fd_(fd), saved_(fcntl(fd, F_DUPFD_CLOEXEC, 20)) {
    dup2(replacement, fd);
  }
  ~HeldDescriptor() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    } else {
      close(fd_);
    }
  }
  // A copy would restore the descriptor twice and close saved_ twice.
  HeldDescriptor(const HeldDescriptor &) = delete;
  HeldDescriptor &operator=(const HeldDescriptor &) = delete;

 private:
  int fd_;
  int saved_;
};

TEST(BackendIo, BackChannelBytesReachCupsBackChannelRead) {
  // Writing to a socket whose reader is gone raises SIGPIPE, which would kill the test program;
  // ignored, the write fails with an error that WriteWhole can report.
  signal(SIGPIPE, SIG_IGN);
  int pair[2];
  HighPair(pair);
  const HeldDescriptor filterEnd(CUPS_BC_FD, pair[1]);
  // Descriptor 3 is now the only one for the reading end, so closing CUPS_BC_FD further down
  // really leaves the writer without a reader.
  close(pair[1]);
  const std::string answer = "@PJL INFO STATUS\r\nCODE=10001\r\n\f";
  ASSERT_EQ(WriteWhole(pair[0], answer, 1000), ChannelWrite::kDone);
  std::string got;
  // A stream may deliver the answer in pieces, so it is gathered until whole; a read that times
  // out after its second fails the assertion instead of looping on.
  while (got.size() < answer.size()) {
    char buffer[64];
    const ssize_t n = cupsBackChannelRead(buffer, sizeof buffer, 1.0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, answer);

  // Nobody reading and no room: the write gives up at its timeout; no reader at all: closed.
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  // 64 writes of 64 KiB make 4 MiB, far more than a socket buffers by default, so one of them must
  // run out of room and wait out its 20 ms.
  const std::string block(64 * 1024, 'x');
  ChannelWrite result = ChannelWrite::kDone;
  for (int i = 0; i < 64 && result == ChannelWrite::kDone; ++i) {
    result = WriteWhole(pair[0], block, 20);
  }
  EXPECT_EQ(result, ChannelWrite::kTimedOut);
  close(CUPS_BC_FD);
  EXPECT_EQ(WriteWhole(pair[0], "x", 20), ChannelWrite::kClosed);
  close(pair[0]);
  // Now the descriptor itself is closed, not just its peer, and the result must be the same.
  EXPECT_EQ(WriteWhole(pair[0], "x", 20), ChannelWrite::kClosed);
}

// What a filter asking through libcups got: "NAME=status:data" lines, in a child process
// whose side channel is `filterEnd`, while this process serves `facts` on its own.
std::string AskThroughLibcups(int filterEnd, int backendEnd, const SideChannelFacts &facts,
                              const std::string &oversized) {
  int pipeFds[2];
  HighPipe(pipeFds);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(filterEnd, CUPS_SC_FD);
    // Without this the child would hold a copy of the backend's end as well, and its channel could
    // not end when the parent's side closed.
    close(backendEnd);
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    const auto ask = [](cups_sc_command_t command, const char *name, int size) {
      // Zeroed so that an answer without data prints as 0, and one refused as too big prints as an
      // empty string.
      char data[4096] = {};
      // Goes in as the room in the buffer and comes back as the length of the answer.
      int length = size;
      const cups_sc_status_t status = cupsSideChannelDoRequest(command, data, &length, 5.0);
      std::printf("%s=%d:%d:%s\n", name, static_cast<int>(status), length,
                  command == CUPS_SC_CMD_GET_DEVICE_ID
                      ? std::string(data, static_cast<std::size_t>(std::max(length, 0))).c_str()
                      : std::to_string(static_cast<unsigned char>(data[0])).c_str());
    };
    ask(CUPS_SC_CMD_GET_DEVICE_ID, "DEVICE-ID", 4096);
    ask(CUPS_SC_CMD_GET_STATE, "STATE", 4096);
    ask(CUPS_SC_CMD_GET_BIDI, "BIDI", 4096);
    ask(CUPS_SC_CMD_GET_CONNECTED, "CONNECTED", 4096);
    ask(CUPS_SC_CMD_SOFT_RESET, "SOFT-RESET", 4096);
    ask(CUPS_SC_CMD_DRAIN_OUTPUT, "DRAIN", 4096);
    // A small buffer: libcups says the answer is too big (and leaves the length as given).
    ask(CUPS_SC_CMD_GET_DEVICE_ID, "SMALL", 4);
    char value[256] = {};
    int length = sizeof value;
    std::printf("SNMP=%d\n",
                static_cast<int>(cupsSideChannelSNMPGet(oversized.c_str(), value, &length, 5.0)));
    std::fflush(stdout);
    _exit(0);
  }
  close(pipeFds[1]);
  SideChannel channel;
  {
    const HeldDescriptor backend(CUPS_SC_FD, backendEnd);
    int status = 0;
    // The child blocks on each answer for up to 5 s, so the parent polls for its exit and serves
    // in between; a blocking waitpid would leave every question unanswered.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      channel.Serve(facts);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Read only after the child has ended, so all it prints must fit in the pipe's buffer; the
  // longest line is a device ID of at most 4096 bytes.
  const std::string out = ReadAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return out;
}

TEST(BackendIo, SideChannelAnswersWhatLibcupsAsks) {
  int pair[2];
  HighPair(pair);
  SideChannelFacts facts;
  facts.deviceId = "MFG:ZQ;MDL:Marlin;CMD:PJL;";
  facts.reasons.set(static_cast<std::size_t>(Reason::kMediaEmpty));
  facts.reasons.set(static_cast<std::size_t>(Reason::kTonerLow));
  // An SNMP object id as long as a message may be: read whole, answered, the channel kept.
  const std::string oid = "1.3.6.1.2.1.43" + std::string(3000, '.');
  const std::string out = AskThroughLibcups(pair[0], pair[1], facts, oid);
  // AskThroughLibcups works on duplicates in this process, so both ends are still ours to close.
  close(pair[0]);
  close(pair[1]);
  // Builds the same "=status:length:data" text that the child's printf writes.
  const auto line = [](cups_sc_status_t status, int length, const std::string &data) {
    return "=" + std::to_string(static_cast<int>(status)) + ":" + std::to_string(length) + ":" +
           data + "\n";
  };
  // Neither reason set above takes the printer offline, so ONLINE stands beside the bit each of
  // them maps to.
  const int state = CUPS_SC_STATE_ONLINE | CUPS_SC_STATE_MEDIA_EMPTY | CUPS_SC_STATE_MARKER_LOW;
  // The 26 is the length of the device ID: 7 for MFG:ZQ;, 11 for MDL:Marlin; and 8 for CMD:PJL;.
  // SMALL keeps the 4 it was given.
  const std::string expected =
      "DEVICE-ID" + line(CUPS_SC_STATUS_OK, 26, facts.deviceId) + "STATE" +
      line(CUPS_SC_STATUS_OK, 1, std::to_string(state)) + "BIDI" +
      line(CUPS_SC_STATUS_OK, 1, std::to_string(CUPS_SC_BIDI_SUPPORTED)) + "CONNECTED" +
      line(CUPS_SC_STATUS_OK, 1, std::to_string(CUPS_SC_CONNECTED)) + "SOFT-RESET" +
      line(CUPS_SC_STATUS_NOT_IMPLEMENTED, 0, "0") + "DRAIN" + line(CUPS_SC_STATUS_OK, 0, "0") +
      "SMALL" + line(CUPS_SC_STATUS_TOO_BIG, 4, "") +
      "SNMP=" + std::to_string(static_cast<int>(CUPS_SC_STATUS_NOT_IMPLEMENTED)) + "\n";
  EXPECT_EQ(out, expected);
}

TEST(BackendIo, ADeviceIdLongerThanAFilterAsksForIsCut) {
  int pair[2];
  HighPair(pair);
  SideChannelFacts facts;
  // 11 + 3000 + 1 = 3012 bytes. The child offers room for 4096, yet 2048 come back with an OK
  // status, so the cut is the backend's and not the buffer's.
  facts.deviceId = "MFG:ZQ;MDL:" + std::string(3000, 'x') + ";";
  const std::string out = AskThroughLibcups(pair[0], pair[1], facts, "1.3.6.1");
  close(pair[0]);
  close(pair[1]);
  // Only the first line, the DEVICE-ID answer, matters here.
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "DEVICE-ID=" + std::to_string(static_cast<int>(CUPS_SC_STATUS_OK)) +
                ":2048:" + facts.deviceId.substr(0, 2048));
}

TEST(BackendIo, GarbageOnTheSideChannelEndsIt) {
  struct Case {
    std::string message;
    SideRead read;
  };
  // A message is a command byte, a status byte, two length bytes with the high one first, then the
  // data. Lengths are given to std::string because the bytes contain zeros, which would otherwise
  // end the text.
  const Case cases[] = {
      {std::string("\x05\x00\x00\x00", 4), SideRead::kRequest},
      {std::string("\x04\x00\x00\x03"
                   "abc",
                   7),
       SideRead::kRequest},
      {std::string("\x05\x00", 2), SideRead::kClosed},          // too short
      {std::string("\x00\x00\x00\x00", 4), SideRead::kClosed},  // no command
      {std::string("\x63\x00\x00\x00", 4), SideRead::kClosed},  // none such
      {std::string("\x05\x00\xff\xff"
                   "ab",
                   6),
       SideRead::kRequest},  // length past the end
  };
  for (const Case &c : cases) {
    int pair[2];
    HighPair(pair);
    ASSERT_EQ(write(pair[0], c.message.data(), c.message.size()),
              static_cast<ssize_t>(c.message.size()));
    char buffer[kSideMessageMax];
    SideRequest request;
    EXPECT_EQ(ReadSideRequest(pair[1], buffer, 100, &request), c.read);
    if (c.read == SideRead::kRequest) {
      EXPECT_EQ(static_cast<int>(request.command), c.message[0]);
      // The data must stay within the bytes that really came: the last case claims 0xffff = 65535
      // but sends only "ab" after its head.
      EXPECT_LE(request.data.size(), c.message.size() - kSideHeadSize);
    }
    // Nothing more: a wait that ends empty, then the end once the other side is gone.
    EXPECT_EQ(ReadSideRequest(pair[1], buffer, 10, &request), SideRead::kNone);
    close(pair[0]);
    EXPECT_EQ(ReadSideRequest(pair[1], buffer, 100, &request), SideRead::kClosed);
    close(pair[1]);
  }
  char buffer[kSideHeadSize + 8];
  SideRequest request;
  // With no descriptor at all the channel counts as closed, not as one with nothing to read yet.
  EXPECT_EQ(ReadSideRequest(-1, buffer, 10, &request), SideRead::kClosed);
}

}  // namespace
}  // namespace tandril::cups
