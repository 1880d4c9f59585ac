// The module as a host sees it: libtandril.so loaded with dlopen, the five calls by name.
#pragma once

#include <string>

#include "tandril/transport.h"

namespace tandril::bench {

struct Module {
  void *library = nullptr;
  uint32_t (*closeChannel)(Channel *) = nullptr;
  uint32_t (*enumPeripherals)(EnumCallback, const char *, const char *, uint32_t) = nullptr;
  uint32_t (*openChannel)(PeripheralId, uint32_t, uint32_t, uint32_t, Channel **) = nullptr;
  uint32_t (*readChannel)(Channel *, void *, uint32_t *) = nullptr;
  uint32_t (*writeChannel)(Channel *, const void *, uint32_t *) = nullptr;
};

// Loads the module at `path` and finds the five calls. False with the reason in `error`.
// The library stays loaded for the life of the process.
[[nodiscard]] bool LoadModule(const std::string &path, Module &module, std::string &error);

}  // namespace tandril::bench
