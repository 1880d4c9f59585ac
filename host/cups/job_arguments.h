// The job's arguments as cupsd gives them: `job user title copies options [file]`.
#pragma once

#include <string_view>

namespace tandril::cups {

// The copies argument: a decimal count of at least 1, else 1 (cupsd gives 1 when the
// filters make the copies themselves).
[[nodiscard]] int ParseCopies(std::string_view text);

}  // namespace tandril::cups
