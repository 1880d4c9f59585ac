// A fuzz input read as a recipe: the choices a target makes while it builds a structured
// input, one byte each. Past the end every choice is 0, so any input is a whole recipe.
// Beside it, the letter-case helpers the targets spell their inputs and expectations with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tandril::fuzz {

class Recipe {
 public:
  explicit Recipe(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t Next() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::size_t Below(std::size_t n) { return Next() % n; }
  bool Flip() { return (Next() & 1) != 0; }
  bool Done() const { return at_ >= bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// `text` with its letters' case chosen by the recipe.
[[nodiscard]] inline std::string AnyCase(Recipe &recipe, std::string_view text) {
  std::string out(text);
  const std::uint8_t mask = recipe.Next();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if ((mask >> (i % 8) & 1) != 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out[i] = static_cast<char>(c ^ 0x20);
    }
  }
  return out;
}

// `text` with its ASCII letters in lower case.
[[nodiscard]] inline std::string Lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// A few bytes of anything (at most `most`), for the places where outsiders write what they like.
[[nodiscard]] inline std::string Noise(Recipe &recipe, std::size_t most) {
  std::string out;
  for (std::size_t n = recipe.Below(most + 1); n > 0; --n) {
    out += static_cast<char>(recipe.Next());
  }
  return out;
}

}  // namespace tandril::fuzz
