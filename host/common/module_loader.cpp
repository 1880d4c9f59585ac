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

std::vector<std::string> Candidates() {
  const std::string dir = ProgramDirectory();
  std::vector<std::string> paths;
  if (!dir.empty()) {
    paths.push_back(dir + "/../lib/" + std::string(kModuleFile));
    paths.push_back(dir + "/" + std::string(kModuleFile));
  }
  paths.push_back(std::string(TANDRIL_INSTALL_LIBDIR) + "/" + std::string(kModuleFile));
  return paths;
}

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
  const std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ModuleLoad LoadModule(const std::string &explicitPath) {
  ModuleLoad result;
  std::string path = explicitPath;
  if (path.empty()) {
    for (const std::string &candidate : Candidates()) {
      if (Exists(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      result.error = "cannot find the transport module " + std::string(kModuleFile) +
                     " beside the program or in " + TANDRIL_INSTALL_LIBDIR;
      result.notFound = true;
      return result;
    }
  }
  dlerror();
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    result.error = "cannot load module " + path + ": " + (why != nullptr ? why : "unknown error");
    return result;
  }
  Module &m = result.module;
  std::string missing;
  Take(library, "TRXCloseChannel", m.closeChannel, missing);
  Take(library, "TRXEnumPeripherals", m.enumPeripherals, missing);
  Take(library, "TRXOpenChannel", m.openChannel, missing);
  Take(library, "TRXReadChannel", m.readChannel, missing);
  Take(library, "TRXWriteChannel", m.writeChannel, missing);
  if (!missing.empty()) {
    dlclose(library);
    result.module = {};
    result.error = path + " is not the transport module (it has no " + missing + ")";
    return result;
  }
  m.library = library;
  m.path = path;
  result.ok = true;
  return result;
}

void UnloadModule(Module &module) {
  if (module.library != nullptr) {
    dlclose(module.library);
  }
  module = {};
}

}  // namespace tandril::host
