/*
 * Finds the transport module, loads it and resolves its five calls into a Module. A search that
 * names a path loads exactly that; otherwise ModuleCandidates lists the places in order of
 * preference and FindModule takes the first where the file exists. A Module is handed out only
 * with all five calls set, and its handle stays open until UnloadModule.
 */
#include "common/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tandril::host {
namespace {

constexpr std::string_view kModuleFile = "libtandril.so.0";

// The ways from a program's folder to the module's, for every program of the project: the
// installed layout from bin/ and from the CUPS backend's folder (both follow the configured
// layout, so a moved prefix still works), the build tree (lib/ beside bin/ and backend/), and
// the program's own folder.
constexpr std::string_view kProgramToModule[] = {TANDRIL_BIN_TO_LIBDIR, TANDRIL_BACKEND_TO_LIBDIR,
                                                 "../lib", "."};

bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

// Only the first missing name is kept, so the error names one symbol, the earliest in the order
// LoadModule asks.
template <typename Fn>
void Take(void *library, const char *name, Fn &out, std::string &missing) {
  out = FindFunction<Fn>(library, name);
  if (out == nullptr && missing.empty()) {
    missing = name;
  }
}

}  // namespace

void *LookUpSymbol(void *library, const char *name) {
  return dlsym(library, name);
}

std::string ProgramDirectory() {
  std::array<char, PATH_MAX> buffer{};
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    return {};
  }
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> ModuleCandidates(const std::vector<std::string> &directories) {
  std::vector<std::string> paths;
  // Normalizing first lets two ways to the same folder compare equal: /usr/bin with ../lib gives
  // /usr/lib/libtandril.so.0, listed once, at its earliest place.
  const auto add = [&paths](const std::filesystem::path &dir) {
    std::string path = (dir / kModuleFile).lexically_normal().string();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
      paths.push_back(std::move(path));
    }
  };
  for (const std::string &dir : directories) {
    add(dir);
  }
  const std::string program = ProgramDirectory();
  if (!program.empty()) {
    for (const std::string_view way : kProgramToModule) {
      add(std::filesystem::path(program) / way);
    }
  }
  add(TANDRIL_INSTALL_LIBDIR);
  return paths;
}

Result<std::string> FindModule(const ModuleSearch &search,
                               const std::vector<std::string> &candidates) {
  for (const std::string &candidate : candidates) {
    // Existence alone decides: if this file then fails to load, LoadModule reports that and tries
    // no later candidate.
    if (Exists(candidate)) {
      return candidate;
    }
  }
  std::string places = "beside the program or in ";
  for (const std::string &dir : search.directories) {
    // The installed folder always ends the list of places, so it is skipped here to keep it from
    // being named twice.
    if (dir != TANDRIL_INSTALL_LIBDIR) {
      places += dir + " or ";
    }
  }
  places += TANDRIL_INSTALL_LIBDIR;
  return Error{ErrorKind::kNotFound, "cannot find the transport module " +
                                         std::string(kModuleFile) + " " + places +
                                         (search.hint.empty() ? "" : " (" + search.hint + ")")};
}

Result<Module> LoadModule(const ModuleSearch &search) {
  std::string path = search.path;
  if (path.empty()) {
    Result<std::string> found = FindModule(search, ModuleCandidates(search.directories));
    if (!found) {
      return found.error();
    }
    path = *found;
  }
  // Clears any earlier error, so that the text read below belongs to this dlopen. RTLD_NOW makes
  // an unresolved function fail here instead of at its first call, and RTLD_LOCAL keeps the
  // module's symbols from libraries loaded later.
  dlerror();
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    return Error{ErrorKind::kFailed,
                 "cannot load module " + path + ": " + (why != nullptr ? why : "unknown error")};
  }
  Module m;
  std::string missing;
  Take(library, "TRXCloseChannel", m.closeChannel, missing);
  Take(library, "TRXEnumPeripherals", m.enumPeripherals, missing);
  Take(library, "TRXOpenChannel", m.openChannel, missing);
  Take(library, "TRXReadChannel", m.readChannel, missing);
  Take(library, "TRXWriteChannel", m.writeChannel, missing);
  if (!missing.empty()) {
    // The handle is not in a Module yet, so nobody else could close it.
    dlclose(library);
    return Error{ErrorKind::kFailed,
                 path + " is not the transport module (it has no " + missing + ")"};
  }
  m.library = library;
  m.path = path;
  return m;
}

Result<Module> LoadModule(const std::string &path) {
  return LoadModule(ModuleSearch{path, {}, {}});
}

void UnloadModule(Module &module) {
  if (module.library != nullptr) {
    dlclose(module.library);
  }
  // Clearing the handle with the calls makes a second unload of the same Module do nothing.
  module = {};
}

}  // namespace tandril::host
