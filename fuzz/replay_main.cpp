// The replay driver: runs every kept seed of one fuzz target through its
// LLVMFuzzerTestOneInput once, without libFuzzer, so the seeds run as ordinary tests in every
// build and under the sanitizers. Arguments are seed files or directories of them (read
// sorted, not recursively). A seed that trips the target's checks aborts the run with the
// file's name already printed; a run that finds no seed at all fails, since it tested nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

namespace fs = std::filesystem;

bool CollectSeeds(const fs::path &arg, std::vector<fs::path> &seeds) {
  std::error_code error;
  if (fs::is_directory(arg, error)) {
    std::vector<fs::path> found;
    for (const fs::directory_entry &entry : fs::directory_iterator(arg, error)) {
      if (entry.is_regular_file(error)) {
        found.push_back(entry.path());
      }
    }
    if (error) {
      std::fprintf(stderr, "replay: cannot list %s: %s\n", arg.c_str(), error.message().c_str());
      return false;
    }
    std::sort(found.begin(), found.end());
    seeds.insert(seeds.end(), found.begin(), found.end());
    return true;
  }
  if (fs::is_regular_file(arg, error)) {
    seeds.push_back(arg);
    return true;
  }
  std::fprintf(stderr, "replay: %s is neither a seed file nor a directory of them\n", arg.c_str());
  return false;
}

bool Replay(const fs::path &seed) {
  std::ifstream in(seed, std::ios::binary);
  const std::vector<char> text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "replay: cannot read %s\n", seed.c_str());
    return false;
  }
  std::printf("replay: %s (%zu bytes)\n", seed.c_str(), text.size());
  std::fflush(stdout);
  // An exactly sized heap copy, as libFuzzer gives it: a read past the end is one the
  // address sanitizer sees.
  const std::size_t size = text.size();
  auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  std::copy(text.begin(), text.end(), copy.get());
  LLVMFuzzerTestOneInput(copy.get(), size);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr) {
    LLVMFuzzerInitialize(&argc, &argv);
  }
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; ++i) {
    if (!CollectSeeds(argv[i], seeds)) {
      return 1;
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "replay: no seeds given\n");
    return 1;
  }
  for (const fs::path &seed : seeds) {
    if (!Replay(seed)) {
      return 1;
    }
  }
  std::printf("replay: %zu seeds, no finding\n", seeds.size());
  return 0;
}
