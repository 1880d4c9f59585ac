/*
 * Takes the count only when the whole text is a positive number: "3" gives 3, "3x" or "0" gives 1.
 */
#include "cups/job_arguments.h"

#include <charconv>

namespace tandril::cups {

int ParseCopies(std::string_view text) {
  int copies = 1;
  const char *end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, copies);
  return error == std::errc() && last == end && copies > 0 ? copies : 1;
}

}  // namespace tandril::cups
