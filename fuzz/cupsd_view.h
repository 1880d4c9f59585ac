// What cupsd is told by the backend, line by line, and which of our reasons it shows.
#pragma once

#include <string>
#include <string_view>

#include "cups/state_reasons.h"

namespace tandril::fuzz {

using cups::Reason;
using cups::ReasonSet;

// What cupsd is told, line by line, from the text the backend wrote on stderr.
class CupsdView {
 public:
  void Adopt(std::string_view shown) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(Reason::kCount); ++i) {
      const std::string_view keyword = tandril::cups::ReasonKeyword(static_cast<Reason>(i));
      std::string_view rest = shown;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == keyword) {
          shown_.set(i);
        }
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      }
    }
  }

  // Takes what the backend told; what is wrong with it, empty when nothing is.
  [[nodiscard]] std::string Take(std::string_view text) {
    if (!text.empty() && text.back() != '\n') {
      return "a message does not end its line";
    }
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      if (std::string wrong = Line(text.substr(0, end)); !wrong.empty()) {
        return wrong;
      }
      text.remove_prefix(end + 1);
    }
    return {};
  }

  const ReasonSet &shown() const { return shown_; }

 private:
  std::string Line(std::string_view line) {
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
        return "a message line holds a byte that is not printable text";
      }
    }
    if (!line.starts_with("STATE: ")) {
      if (!line.starts_with("INFO: ") && !line.starts_with("DEBUG: ") &&
          !line.starts_with("WARNING: ") && !line.starts_with("ERROR: ")) {
        return "a line cupsd would not understand";
      }
      return {};
    }
    std::string_view list = line.substr(7);
    if (list.empty() || (list.front() != '+' && list.front() != '-')) {
      return "a STATE: line neither raises nor clears";
    }
    const bool raise = list.front() == '+';
    list.remove_prefix(1);
    while (true) {
      const std::size_t comma = list.find(',');
      const auto reason = tandril::cups::ReasonFromKeyword(list.substr(0, comma));
      if (!reason) {
        return "a STATE: line touches a reason that is not ours";
      }
      shown_.set(static_cast<std::size_t>(*reason), raise);
      if (comma == std::string_view::npos) {
        break;
      }
      list.remove_prefix(comma + 1);
    }
    return {};
  }

  ReasonSet shown_;
};

}  // namespace tandril::fuzz
