// Running a program as cupsd runs a backend: as user lp, with a small environment of its own.
#pragma once

#include <pwd.h>

#include <string>
#include <vector>

namespace tandril::bench {

// Runs argv (argv[0] a path) as user `lp` with `env` and PATH and HOME added, its output to
// stdoutPath and its errors dropped; the wall time from fork to its exit in milliseconds, or
// a negative value when it could not run or did not exit 0.
[[nodiscard]] double RunAsLp(const std::vector<std::string> &argv,
                             const std::vector<std::string> &env, const passwd &lp,
                             const std::string &stdoutPath = "/dev/null");

}  // namespace tandril::bench
