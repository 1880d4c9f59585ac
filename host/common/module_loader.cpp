/*
 * Finds the transport module, opens it with dlopen and takes the five calls a host needs from it.
 * A path given by the caller is used as it stands; without one, ModuleCandidates lists the places
 * and FindModule picks the first that exists. The load succeeds with all five symbols or not at
 * all, and the caller then owns the handle until UnloadModule.
 */
#include "common/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string_view>
#include <vector>

namespace tandril::host {
namespace {

constexpr std::string_view kModuleFile = "libtandril.so.0";

bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

// Keeps the first absent name in `missing`, so after several calls an empty string means that the
// whole set was found.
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
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    return {};
  }
  // readlink writes no terminating zero, so the length it returned bounds the string.
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  // /usr/bin/tandril gives /usr/bin; a program directly under / gives an empty string, the same as
  // an unknown place.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The order is the preference: the caller's directories, then ../lib and the program's own
// directory, then the installed library.
std::vector<std::string> ModuleCandidates(const std::vector<std::string> &directories) {
  std::vector<std::string> paths;
  for (const std::string &dir : directories) {
    paths.push_back(dir + "/" + std::string(kModuleFile));
  }
  const std::string dir = ProgramDirectory();
  if (!dir.empty()) {
    paths.push_back(dir + "/../lib/" + std::string(kModuleFile));
    paths.push_back(dir + "/" + std::string(kModuleFile));
  }
  paths.push_back(std::string(TANDRIL_INSTALL_LIBDIR) + "/" + std::string(kModuleFile));
  return paths;
}

Result<std::string> FindModule(const ModuleSearch &search,
                               const std::vector<std::string> &candidates) {
  for (const std::string &candidate : candidates) {
    // Existence alone ends the search: a file that later fails to load is reported, not passed
    // over for the next candidate.
    if (Exists(candidate)) {
      return candidate;
    }
  }
  std::string places = "beside the program or in ";
  for (const std::string &dir : search.directories) {
    // The install directory closes the list below, so it is skipped here to be named once.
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
  // Clears an error left by an earlier call, so that the text read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a job.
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
  // Clearing the handle along with the calls makes a second unload do nothing.
  module = {};
}

}  // namespace tandril::host
