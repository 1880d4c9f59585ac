// What the web tests drive from outside: a `tandril serve` process, plain HTTP requests
// written byte for byte, and Debian's chromium, headless, with a profile of its own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tandril::webtest {

// `tandril serve` with args, its output in a log in a temporary directory; stopped (SIGTERM,
// then SIGKILL) when the object goes. ok() once it has said where it listens.
class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> args);
  ~ServeProcess();
  ServeProcess(const ServeProcess &) = delete;
  ServeProcess &operator=(const ServeProcess &) = delete;

  bool ok() const { return !url_.empty(); }
  const std::string &url() const { return url_; }  // http://127.0.0.1:PORT/ or unix:PATH
  int pid() const { return pid_; }
  std::string Log() const;
  // Sends SIGTERM and waits; how long the process took to end, or -1 ms when it did not
  // within `wait` (it is then killed).
  std::chrono::milliseconds Terminate(std::chrono::milliseconds wait);

 private:
  std::string dir_;
  int pid_ = -1;
  std::string url_;
};

struct HttpAnswer {
  int status = 0;  // 0: no status line came
  std::string head;
  std::string body;
};

// Sends request as it is to url's address (TCP or a Unix socket), reads until the server
// closes or `wait` passes, and splits off the status line and headers.
HttpAnswer SendRaw(const std::string &url, const std::string &request,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
// A connected socket to url's address (the caller closes it), or -1.
int OpenConnection(const std::string &url);
// A plain GET of path ("/api/hosts") with Connection: close.
HttpAnswer Get(const std::string &url, const std::string &path);

struct BrowserRun {
  int exit = -1;
  std::string dom;  // --dump-dom: the document after load, serialised
  std::string log;  // the browser's stderr, console messages included
};

// chromium --headless on url with a profile (and HOME) in a fresh temporary directory,
// removed afterwards; with page scripts blocked when javascript is false. With screenshot set, a
// PNG of that size is written there instead of the DOM.
BrowserRun Browse(const std::string &url, bool javascript, const std::string &screenshot = "",
                  const std::string &windowSize = "1400,800");

// The console lines of a browser log (script errors, refused inline code, failed loads).
std::vector<std::string> ConsoleLines(const std::string &log);

}  // namespace tandril::webtest
