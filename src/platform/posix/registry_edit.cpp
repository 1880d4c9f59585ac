/*
 * Returns results as new strings that the caller owns, so the views passed in need to stay valid
 * only for the length of each call.
 */
#include "platform/posix/registry_edit.h"

namespace tandril::posix {

// Placeholders until the editor lands: change nothing.
std::string SetRegistryValue(std::string_view fileText, std::string_view, std::string_view,
                             std::string_view) {
  return std::string(fileText);
}
std::string RemoveRegistryValue(std::string_view fileText, std::string_view, std::string_view) {
  return std::string(fileText);
}
std::string QuoteRegistryString(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace tandril::posix
