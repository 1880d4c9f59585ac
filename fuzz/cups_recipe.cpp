/*
 * Turns draws from a fuzz recipe into text a PJL printer could send, together with the reading a
 * parser should arrive at. MakeAnswer writes a header, optional CODE, DISPLAY and ONLINE lines and
 * a closing form feed, and records a field in the expected status only where the line it wrote is
 * well formed. AnyCase varies the spelling of keywords and Noise supplies arbitrary bytes. They
 * share one Recipe, so the order of draws decides what an input means.
 */
#include "cups_recipe.h"

#include <cstdint>
#include <vector>

namespace tandril::fuzz {

std::string AnyCase(Recipe &recipe, std::string_view text) {
  std::string out(text);
  const std::uint8_t mask = recipe.Next();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    // The mask repeats after eight characters and its bits are spent on non-letters too: mask 0x05
    // turns "code" into "CoDe". The letter test matters because flipping 0x20 in a space or '='
    // would change the text itself.
    if ((mask >> (i % 8) & 1) != 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out[i] = static_cast<char>(c ^ 0x20);
    }
  }
  return out;
}

std::string Noise(Recipe &recipe, std::size_t most) {
  std::string out;
  for (std::size_t n = recipe.Below(most + 1); n > 0; --n) {
    out += static_cast<char>(recipe.Next());
  }
  return out;
}

Answer MakeAnswer(Recipe &recipe) {
  static constexpr std::string_view kHeaders[] = {"@PJL INFO STATUS", "@PJL USTATUS DEVICE",
                                                  "@PJL USTATUS JOB", "@PJL INFO CONFIG"};
  static constexpr std::uint32_t kCodes[] = {10001, 10002, 10006, 11101, 15001, 40021,
                                             40022, 40038, 40039, 40079, 40010, 41103,
                                             42202, 44001, 50001, 30016, 25001, 10999};
  Answer answer;
  const std::string eol = recipe.Flip() ? "\r\n" : "\n";
  const std::size_t header = recipe.Below(std::size(kHeaders));
  // Depends on the order of kHeaders: the two status headers must stay first.
  answer.isStatus = header < 2;
  if (recipe.Below(8) == 0) {
    answer.text += "stray" + eol;  // half of an earlier message
  }
  answer.text += AnyCase(recipe, kHeaders[header]) + eol;
  std::vector<std::string> lines;
  if (recipe.Below(4) != 0) {
    const std::uint32_t code = recipe.Below(6) == 0 ? recipe.Next() * 1000u + recipe.Next()
                                                    : kCodes[recipe.Below(std::size(kCodes))];
    if (recipe.Below(8) == 0) {
      lines.push_back("CODE=" + std::to_string(code) + "x");  // malformed: no code
    } else {
      lines.push_back(AnyCase(recipe, "code") + (recipe.Flip() ? "=" : " = ") +
                      std::to_string(code));
      answer.status.code = code;
    }
  }
  if (recipe.Flip()) {
    // A display text: printable, control characters, quotes, bytes above 0x7f.
    std::string display;
    for (std::size_t n = recipe.Below(24); n > 0; --n) {
      const std::uint8_t b = recipe.Next();
      // A newline would break the line and a form feed would end the answer early, so both become
      // dots.
      display += b == '\n' || b == '\f' ? '.' : static_cast<char>(b);
    }
    while (!display.empty() && (display.back() == ' ' || display.back() == '\t' ||
                                display.back() == '\r' || display.back() == '"')) {
      display.pop_back();  // blanks before the closing quote are the text's own
    }
    lines.push_back("DISPLAY=\"" + display + "\"");
  }
  if (recipe.Flip()) {
    const std::size_t online = recipe.Below(3);
    lines.push_back("ONLINE=" + AnyCase(recipe, online == 0   ? "true"
                                                : online == 1 ? "false"
                                                              : "maybe"));
    // "maybe" leaves the expected online field untouched.
    if (online < 2) {
      answer.status.online = online == 0;
    }
  }
  for (const std::string &line : lines) {
    answer.text += line + eol;
  }
  answer.text += '\f';
  return answer;
}

}  // namespace tandril::fuzz
