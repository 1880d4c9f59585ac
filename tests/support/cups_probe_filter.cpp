// tandril-probe-filter: a CUPS filter for the tests. Before the job's own bytes it writes
// what the backend answered on the side channel, and whether an echo the printer sent
// back came through the back channel, so the test reads all of it in what the printer got.
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr double kRequestTimeout = 10.0;
constexpr auto kEchoWait = std::chrono::seconds(10);
constexpr const char *kEchoText = "tandril-probe-echo";

const char *StatusName(cups_sc_status_t status) {
  switch (status) {
    case CUPS_SC_STATUS_OK:
      return "ok";
    case CUPS_SC_STATUS_NOT_IMPLEMENTED:
      return "not-implemented";
    case CUPS_SC_STATUS_TIMEOUT:
      return "timeout";
    default:
      return "other";
  }
}

std::string Ask(cups_sc_command_t command, const char *name) {
  char data[1024] = {};
  int length = sizeof data;
  const cups_sc_status_t status = cupsSideChannelDoRequest(command, data, &length, kRequestTimeout);
  std::string line = std::string(name) + "=" + StatusName(status);
  if (status == CUPS_SC_STATUS_OK && length > 0) {
    line += ":";
    if (command == CUPS_SC_CMD_GET_DEVICE_ID) {
      line.append(data, static_cast<std::size_t>(length));
    } else {
      line += std::to_string(static_cast<unsigned char>(data[0]));
    }
  }
  return line + "\n";
}

void Out(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(stderr, "ERROR: usage: %s job user title copies options [file]\n", argv[0]);
    return 1;
  }
  Out(Ask(CUPS_SC_CMD_GET_DEVICE_ID, "DEVICE-ID"));
  Out(Ask(CUPS_SC_CMD_GET_BIDI, "BIDI"));
  Out(Ask(CUPS_SC_CMD_GET_CONNECTED, "CONNECTED"));
  Out(Ask(CUPS_SC_CMD_GET_STATE, "STATE"));
  Out(Ask(CUPS_SC_CMD_SOFT_RESET, "SOFT-RESET"));

  // The printer echoes this line on its back channel.
  Out(std::string("@PJL ECHO ") + kEchoText + "\r\n");
  std::string back;
  const auto until = std::chrono::steady_clock::now() + kEchoWait;
  while (back.find(kEchoText) == std::string::npos && std::chrono::steady_clock::now() < until) {
    char buffer[1024];
    const ssize_t n = cupsBackChannelRead(buffer, sizeof buffer, 0.5);
    if (n > 0) {
      back.append(buffer, static_cast<std::size_t>(n));
    }
  }
  Out(std::string("BACK-ECHO=") + (back.find(kEchoText) != std::string::npos ? "yes" : "no") +
      "\n");
  Out(Ask(CUPS_SC_CMD_DRAIN_OUTPUT, "DRAIN"));

  const int in = argc > 6 ? open(argv[6], O_RDONLY | O_CLOEXEC) : 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
  }
  std::fflush(stdout);
  return 0;
}
