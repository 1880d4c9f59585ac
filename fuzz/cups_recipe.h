// The CUPS backend's inputs made from a fuzz input as a recipe: letter case, noise, and a
// printer's PJL answers (INFO STATUS, USTATUS DEVICE and others) with what each one says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/pjl_status.h"
#include "recipe.h"

namespace tandril::fuzz {

// `text` with its letters' case chosen by the recipe.
[[nodiscard]] std::string AnyCase(Recipe &recipe, std::string_view text);

// A few bytes of anything (at most `most`), for the places where outsiders write what they like.
[[nodiscard]] std::string Noise(Recipe &recipe, std::size_t most);

// One status answer as the printer writes it, and what it says.
struct Answer {
  std::string text;
  bool isStatus = false;
  tandril::host::PjlStatus status;
};

[[nodiscard]] Answer MakeAnswer(Recipe &recipe);

}  // namespace tandril::fuzz
