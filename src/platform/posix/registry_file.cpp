#include "platform/posix/registry_file.h"

namespace tandril::posix {

// Placeholder until the reader lands: finds nothing.
bool FindRegistryValue(std::string_view, std::string_view, std::string_view,
                       std::vector<std::uint8_t> &data) {
  data.clear();
  return false;
}

}  // namespace tandril::posix
