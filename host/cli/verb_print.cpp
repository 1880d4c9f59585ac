// print: send a file (or standard input) to a printer over a channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/port_names.h"
#include "base/status_models.h"
#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/output.h"
#include "cli/terminal_output.h"
#include "cli/verbs.h"
#include "common/channel_io.h"
#include "common/escape.h"
#include "common/pjl_questions.h"
#include "common/port_lines.h"

namespace tandril::cli {
namespace {

constexpr std::size_t kInputBlock = 64 * 1024;
// Each back-channel read waits up to 100 ms when the printer is quiet, so it is done only
// this often while sending: answers still show promptly, and the job is not slowed much.
constexpr auto kBackchannelEvery = std::chrono::seconds(1);
constexpr std::size_t kWholeRead = 4096;

struct Input {
  int fd = -1;
  bool owned = false;
  std::uint64_t size = 0;  // 0 when unknown
  ~Input() {
    if (owned && fd >= 0) {
      ::close(fd);
    }
  }
};

int OpenInput(const std::string &file, Input &input) {
  if (file == "-") {
    input.fd = STDIN_FILENO;
  } else {
    input.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (input.fd < 0) {
      const int error = errno;
      return Fail(error == ENOENT ? kExitNotFound : kExitFailed,
                  "cannot open " + file + ": " + std::strerror(error));
    }
    input.owned = true;
  }
  struct stat info {};
  if (::fstat(input.fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return Fail(kExitFailed, "cannot print " + file + ": it is a directory");
    }
    if (S_ISREG(info.st_mode)) {
      input.size = static_cast<std::uint64_t>(info.st_size);
    }
  }
  return kExitOk;
}

// Reads the next block; false on a read error (errno set). An empty block is the end.
bool ReadBlock(int fd, std::vector<char> &block) {
  block.resize(kInputBlock);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    block.resize(static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace

int RunPrint(const GlobalOptions &global, const PrintOptions &options) {
  PeripheralSession session;
  const host::Result<PeripheralId> id = PeripheralIdArgument(options.id);
  if (!id) {
    return Fail(kExitUsage, id.error().message);
  }
  session.id = *id;
  Input input;
  if (const int code = OpenInput(options.file, input); code != kExitOk) {
    return code;
  }
  if (const host::Result<void> started = StartHost(global, session.module); !started) {
    return Fail(kExitNoModule, started.error().message);
  }
  if (const host::Result<void> found = LookUpPeripheral(session); !found) {
    return Fail(ExitFor(found.error(), kExitFailed), found.error().message);
  }
  // The open asks a listed model for its status while its port still owes the request (a
  // table that cannot be read may owe it): the answer is the first the job waits for.
  host::PjlQuestions questions;
  if (GetsStatusRequest(session.peripheral.name) &&
      host::StatusRequestOwed(ParsePortName(session.peripheral.port)).value_or(true)) {
    questions.Asked(host::PjlQuestion::kInfo);
  }
  if (const host::Result<void> opened =
          OpenChannelTo(session.module, session.peripheral, session.channel);
      !opened) {
    return Fail(ExitFor(opened.error(), kExitFailed), opened.error().message);
  }

  ProgressBar progress(global.json ? 0 : input.size);
  AnswerEcho echo(&progress);
  std::string answers;  // kept for --json
  bool readFailed = false;
  // `most` bytes at most: a read of fewer than arrive ends as soon as they are in.
  auto collect = [&](std::size_t most) {
    std::string got;
    if (!host::ReadBackchannel(session.module, session.channel.get(), got, most)) {
      readFailed = true;
      return;
    }
    questions.Received(got);
    if (global.json) {
      answers += got;
    } else {
      echo.Show(got);
    }
  };
  auto lastRead = std::chrono::steady_clock::now();
  host::ChannelWriter writer(session.module, session.channel.get(), OptionMs(options.stallSeconds));
  writer.OnEachWrite([&] {
    if (!global.json) {
      progress.Update(writer.sent());
    }
    const auto now = std::chrono::steady_clock::now();
    if (!readFailed && now - lastRead >= kBackchannelEvery) {
      collect(kWholeRead);
      lastRead = std::chrono::steady_clock::now();
    }
  });

  const auto stalledText = [&] {
    return fmt::format("the printer took nothing for {} s; gave up after {} bytes",
                       options.stallSeconds, writer.sent());
  };
  // A stall seen while a write is under way: that write may block far longer, so the
  // command gives up here, as it does when a write returns with nothing taken.
  writer.OnStall([&] {
    progress.Clear();
    // What the write under way moved is known only when it returns.
    (void)Fail(kExitFailed, fmt::format("the printer took nothing for {} s; gave up after at "
                                        "least {} bytes",
                                        options.stallSeconds, writer.sent()));
    std::fflush(nullptr);
    std::_Exit(kExitFailed);
  });

  std::vector<char> block;
  for (;;) {
    if (!ReadBlock(input.fd, block)) {
      const int error = errno;
      return Fail(kExitFailed, "cannot read " + options.file + ": " + std::strerror(error) +
                                   fmt::format(" (after {} bytes were sent)", writer.sent()));
    }
    if (block.empty()) {
      break;
    }
    questions.Sent(std::string_view(block.data(), block.size()));
    const host::SendStatus status = writer.Send(block);
    if (status == host::SendStatus::kStalled) {
      return Fail(kExitFailed, stalledText());
    }
    if (status == host::SendStatus::kFailed) {
      return Fail(kExitFailed, fmt::format("writing to peripheral {} on {} failed after {} bytes",
                                           session.id, session.peripheral.port, writer.sent()));
    }
  }
  progress.Clear();

  // The printer may still answer the job's questions after the last byte went out: it is
  // listened to until the answer to the last one is in, a byte at a time so that each read
  // ends as its byte comes. A job that asked nothing does not wait.
  questions.Finished();
  const auto listenUntil = std::chrono::steady_clock::now() + OptionMs(options.answerWaitSeconds);
  while (!readFailed && questions.AnswerPending() &&
         std::chrono::steady_clock::now() < listenUntil) {
    collect(1);
  }
  echo.Finish();
  session.channel.Close();

  if (global.json) {
    const std::string out = JsonObject()
                                .AddNumber("id", session.id)
                                .AddText("port", session.peripheral.port)
                                .AddNumber("sent", static_cast<std::int64_t>(writer.sent()))
                                .AddText("answers", answers)
                                .Text();
    std::printf("%s\n", out.c_str());
  } else {
    std::printf("sent %llu bytes to peripheral %u on %s\n",
                static_cast<unsigned long long>(writer.sent()), session.id,
                host::EscapeText(session.peripheral.port).c_str());
  }
  // A back channel that fails after the job went out whole does not undo the print.
  return kExitOk;
}

}  // namespace tandril::cli
