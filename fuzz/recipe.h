// A fuzz input read as a recipe: the choices a target makes while it builds a structured
// input, one byte each. Past the end every choice is 0, so any input is a whole recipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace tandril::fuzz
