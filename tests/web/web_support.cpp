/*
 * Runs the server and the browser as child processes and talks to the server over raw sockets, so
 * that tests see what an outside client sees. ServeProcess learns the server's address from its
 * log, and that address is what the request functions and Browse take. Waiting is done by polling
 * against steady-clock deadlines, so a hung child or silent server ends in a failure value. Each
 * child works in a temporary directory that is removed once its output is no longer needed.
 */
#include "web/web_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/vprinter_mount.h"

namespace tandril::webtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::milliseconds(20);
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kBrowserWait = std::chrono::seconds(90);

// mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
// afterwards. An empty string means no directory was made.
std::string TempDir(const char *what) {
  std::string pattern = std::string("/tmp/tandril-") + what + "-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// A connected socket to url's address, or -1.
int Connect(const std::string &url) {
  if (url.rfind("unix:", 0) == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = url.substr(5);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
      return fd;
    }
    close(fd);
    return -1;
  }
  // http://127.0.0.1:PORT/
  const size_t hostStart = url.find("//") + 2;
  const size_t colon = url.find(':', hostStart);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(url.c_str() + colon + 1)));
  // Takes a dotted address only; a host name is not resolved.
  inet_pton(AF_INET, url.substr(hostStart, colon - hostStart).c_str(), &address.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

// Blocks until the server says where it listens, ends, or kStartWait passes. After a timeout the
// url is empty but pid_ stays set, so the destructor still stops the child.
ServeProcess::ServeProcess(std::vector<std::string> args) : dir_(TempDir("serve")) {
  std::vector<std::string> argv = {testsupport::CliPath(), "serve"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = testsupport::StartLogged(argv, dir_ + "/log");
  const auto deadline = Clock::now() + kStartWait;
  while (pid_ > 0 && Clock::now() < deadline) {
    const std::string log = Log();
    const size_t at = log.find("listening on ");
    // The newline has to be there too, or a half-written line could give a shortened address.
    const size_t end = log.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) {
      // 13 is the length of "listening on "; the address runs from there to the end of the line.
      url_ = log.substr(at + 13, end - at - 13);
      return;
    }
    if (testsupport::HasEnded(pid_)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kStep);
  }
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) {
    testsupport::StopChild(pid_, std::chrono::milliseconds(3000));
  }
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ServeProcess::Log() const {
  return testsupport::FileText(dir_ + "/log");
}

// Call it only while pid() is positive. Either way out sets pid_ to -1, so the destructor does not
// stop the child a second time.
std::chrono::milliseconds ServeProcess::Terminate(std::chrono::milliseconds wait) {
  const auto start = Clock::now();
  kill(pid_, SIGTERM);
  while (!testsupport::HasEnded(pid_)) {
    if (Clock::now() - start >= wait) {
      testsupport::StopChild(pid_, std::chrono::milliseconds(0));
      pid_ = -1;
      return std::chrono::milliseconds(-1);
    }
    // A finer step than kStep, since the time returned is measured by this loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// `wait` bounds the reading as a whole, not each read. Status stays 0 when the connection fails or
// the answer does not begin like HTTP/1.x; bytes that came before a timeout are still returned.
HttpAnswer SendRaw(const std::string &url, const std::string &request,
                   std::chrono::milliseconds wait) {
  HttpAnswer answer;
  const int fd = Connect(url);
  if (fd < 0) {
    return answer;
  }
  // The server may answer and close before it has read everything: a short write is fine.
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string bytes;
  const auto deadline = Clock::now() + wait;
  char buffer[65536];
  for (;;) {
    // Worked out anew each round, so a server that sends a byte at a time cannot stretch the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  const size_t split = bytes.find("\r\n\r\n");
  // Without a blank line, split is npos and everything received becomes the head.
  answer.head = bytes.substr(0, split);
  answer.body = split == std::string::npos ? "" : bytes.substr(split + 4);
  // In "HTTP/1.1 200 OK" the status starts at index 9, and more than 12 bytes means its three
  // digits have arrived.
  if (bytes.rfind("HTTP/1.", 0) == 0 && bytes.size() > 12) {
    answer.status = std::atoi(bytes.c_str() + 9);
  }
  return answer;
}

int OpenConnection(const std::string &url) {
  return Connect(url);
}

HttpAnswer Get(const std::string &url, const std::string &path) {
  // Connection: close makes the server end the connection, which is what ends SendRaw's loop
  // before its timeout.
  return SendRaw(url, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

BrowserRun Browse(const std::string &url, bool javascript, const std::string &screenshot,
                  const std::string &windowSize) {
  BrowserRun run;
  const std::string dir = TempDir("chromium");
  std::vector<std::string> argv = {"chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--enable-logging=stderr",
                                   "--v=0",
                                   "--user-data-dir=" + dir + "/profile",
                                   "--window-size=" + windowSize};
  // Chromium's sandbox refuses to run as root; as anyone else it stays on.
  if (geteuid() == 0) {
    argv.push_back("--no-sandbox");
  }
  if (!javascript) {
    // Page scripts off through the profile's content settings, as a user who blocks them
    // has it (the command-line switch would stop the DOM from being dumped at all).
    std::filesystem::create_directories(dir + "/profile/Default");
    std::FILE *preferences = std::fopen((dir + "/profile/Default/Preferences").c_str(), "w");
    if (preferences != nullptr) {
      std::fputs("{\"profile\":{\"default_content_setting_values\":{\"javascript\":2}}}",
                 preferences);
      std::fclose(preferences);
    }
  }
  argv.push_back(screenshot.empty() ? "--dump-dom" : "--screenshot=" + screenshot);
  argv.push_back(url);
  // These pointers lead into argv's strings, so argv must not change from here until execvp.
  std::vector<char *> args;
  for (std::string &a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  const std::string home = dir + "/home";
  const std::string outPath = dir + "/out";
  const std::string errPath = dir + "/err";
  std::filesystem::create_directory(home);
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so the browser's helpers go with it; a home of its own, so the
    // test's stays empty.
    setpgid(0, 0);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", home.c_str(), 1);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(args[0], args.data());
    // Reached only if execvp fails; _exit leaves the test's exit handlers and copied stdio buffers
    // alone in the child.
    _exit(127);
  }
  // The browser is waited for without reaping it, so its group id stays its own while any
  // helper left in the group is ended with it.
  const auto deadline = Clock::now() + kBrowserWait;
  while (pid > 0) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child still runs; si_pid then stays 0, so it
    // must be compared too.
    const bool ended =
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid;
    if (ended || Clock::now() >= deadline) {
      // The negative pid addresses the whole group, and this runs after a normal end as well, for
      // helpers that outlive the browser.
      kill(-pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      // A timeout or death by signal gives -1; only a browser that ended by itself reports its
      // exit code.
      run.exit = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(kStep);
  }
  // Both files lie in `dir`, so they are read before it is removed.
  run.dom = testsupport::FileText(outPath);
  run.log = testsupport::FileText(errPath);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return run;
}

// Keeps whole lines in log order, picked by the ":CONSOLE" mark; a log without any gives an empty
// list.
std::vector<std::string> ConsoleLines(const std::string &log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(":CONSOLE") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace tandril::webtest
