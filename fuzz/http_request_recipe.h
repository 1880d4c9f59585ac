// An HTTP request for tandril serve made from a fuzz input as a recipe: a method, a path
// among the server's and around them, a query of its parameters with values in and out of
// range, percent-encodings, headers (too many, a body announced, folded), versions, a body.
#pragma once

#include <string>
#include <vector>

#include "recipe.h"

namespace tandril::fuzz {

// The request; `head` is set when it is a HEAD (its answer has no body).
[[nodiscard]] std::string MakeRequest(Recipe &recipe, std::vector<bool>::reference head);

}  // namespace tandril::fuzz
