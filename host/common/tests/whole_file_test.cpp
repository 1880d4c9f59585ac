// The host library's whole-file moves: every byte through, and a failure said with errno.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/unique_fd.h"
#include "common/whole_file.h"

namespace tandril::host {
namespace {

// A child process writes while the parent reads. If one process did both, WriteAll would block for
// good once the pipe was full.
TEST(WholeFile, MoreThanOnePipeBufferGoesThroughWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  std::string sent(300 * 1024, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Each byte is 16 or 17 above the one before it (modulo 256), so the final comparison checks
    // content as well as length.
    sent[i] = static_cast<char>(i * 131 >> 3);
  }
  // The reader drains in parallel: the pipe holds far less than is sent.
  std::string received;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)readEnd.close();
    // The child reports through its exit code, and _exit skips the exit handlers and destructors
    // it inherited from the test process.
    _exit(WriteAll(writeEnd.get(), sent).ok() ? 0 : 1);
  }
  (void)writeEnd.close();
  // ReadAll returns only when the pipe ends, which needs every copy of the write end closed: the
  // parent's just above, the child's when it exits.
  const Result<void> read = ReadAll(readEnd.get(), received);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(WholeFile, AFailureSaysTheSystemsReasonAndItsErrno) {
  const UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly.valid());
  const Result<void> written = WriteAll(readOnly.get(), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, EBADF);
  EXPECT_EQ(written.error().message, std::strerror(EBADF));
  // A directory opens for reading, but read() on it fails with EISDIR.
  const UniqueFd directory(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  std::string out = "kept";
  const Result<void> read = ReadAll(directory.get(), out);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, EISDIR);
  EXPECT_EQ(read.error().message, std::strerror(EISDIR));
  // ReadAll appends only after a successful read, so a first read that fails leaves the text
  // alone.
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(WriteAll(readOnly.get(), "").ok()) << "nothing to write is done at once";
}

}  // namespace
}  // namespace tandril::host
