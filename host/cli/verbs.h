// The verbs of the tandril command. Each returns the process's exit code (exit_codes.h)
// and has printed one line on stderr for any failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tandril::cli {

// A time in seconds from the command line, to the millisecond (what is finer is dropped).
// The command line takes only times TimeOptionError accepts (time_option.h), so the count
// stays far inside the clock's range.
[[nodiscard]] inline std::chrono::milliseconds OptionMs(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

struct GlobalOptions {
  std::string modulePath;  // --module; empty: look beside the program
  std::string dbPath;      // --db; empty: the database's default place
  bool json = false;       // --json
};

struct DiscoverOptions {
  std::string port;  // empty: every port
  bool rescan = false;
};

struct ListOptions {
  bool allHosts = false;  // the fleet view: every host's peripherals
};

struct ForgetOptions {
  std::string id;
};

struct DbCopyOptions {
  std::string from;
  std::string to;
};

struct PrintOptions {
  std::string id;
  std::string file;  // "-" is standard input
  double stallSeconds = 30;
  double answerWaitSeconds = 1;
};

struct StatusOptions {
  std::string id;
  double timeoutSeconds = 5;
  bool raw = false;
};

struct ConfigOptions {
  enum class What { kShow, kPjl, kTzn, kPort, kStatusPoll };
  What what = What::kShow;
  std::string state;   // "on", "off" or empty (show); for kStatusPoll, SECONDS or "off"
  std::string port;    // for kPort
  std::string path;    // for kPort
  bool unset = false;  // for kPort: remove the mapping (the port's default device again)
};

struct ServeOptions {
  std::string listen = "127.0.0.1:8631";
  std::string socket;                   // a Unix socket instead of --listen
  std::vector<std::string> allowHosts;  // names answered beside the address and localhost
};

[[nodiscard]] int RunDiscover(const GlobalOptions &global, const DiscoverOptions &options);
[[nodiscard]] int RunList(const GlobalOptions &global, const ListOptions &options);
[[nodiscard]] int RunForget(const GlobalOptions &global, const ForgetOptions &options);
[[nodiscard]] int RunDbCopy(const GlobalOptions &global, const DbCopyOptions &options);
[[nodiscard]] int RunPrint(const GlobalOptions &global, const PrintOptions &options);
[[nodiscard]] int RunStatus(const GlobalOptions &global, const StatusOptions &options);
// status without an id: every printer of this host, with what answers within the wait.
[[nodiscard]] int RunStatusAll(const GlobalOptions &global, const StatusOptions &options);
[[nodiscard]] int RunPorts(const GlobalOptions &global);
[[nodiscard]] int RunConfig(const GlobalOptions &global, const ConfigOptions &options);
[[nodiscard]] int RunDemo(const GlobalOptions &global);
[[nodiscard]] int RunWatch(const GlobalOptions &global);
[[nodiscard]] int RunServe(const GlobalOptions &global, const ServeOptions &options);

}  // namespace tandril::cli
