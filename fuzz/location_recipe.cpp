#include "location_recipe.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::fuzz {
namespace {

// The bytes a secret may hold besides its own high bytes: everything the spellings treat
// specially, and a few that messages fold (line ends, tabs).
constexpr std::string_view kSecretPunctuation = " \t\n\r\v\f'\\\"=&@:/?#%,[]*;+-_.~$a1";

// One byte of a secret: a high byte, whose variant differs, or punctuation shared by both.
struct SecretByte {
  std::uint8_t value;
  bool high;
  bool spelledOut;  // escaped or percent-encoded where that is optional
  bool upperHex;
};

using Secret = std::vector<SecretByte>;

char ByteOf(const SecretByte &b, int variant) {
  if (!b.high) {
    return static_cast<char>(b.value);
  }
  return static_cast<char>(0x80 | ((b.value + variant) & 0x7f));
}

Secret MakeSecret(Recipe &recipe) {
  Secret secret;
  const std::size_t length = 1 + recipe.Below(12);
  bool anyHigh = false;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t pick = recipe.Next();
    SecretByte b{};
    b.high = pick >= 0x80 || pick < 8;
    b.value = b.high
                  ? pick & 0x7f
                  : static_cast<std::uint8_t>(kSecretPunctuation[pick % kSecretPunctuation.size()]);
    b.spelledOut = (pick & 0x10) != 0;
    b.upperHex = (pick & 0x20) != 0;
    anyHigh = anyHigh || b.high;
    secret.push_back(b);
  }
  if (!anyHigh) {
    secret.push_back({0x21, true, false, false});
  }
  return secret;
}

std::string Decoded(const Secret &secret, int variant) {
  std::string out;
  for (const SecretByte &b : secret) {
    out += ByteOf(b, variant);
  }
  return out;
}

std::string PercentOf(char c, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto u = static_cast<unsigned char>(c);
  return {'%', digits[u >> 4], digits[u & 15]};
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// How a secret is flawed on purpose, so that libpq refuses it and quotes it back.
enum class Flaw { kNone, kBadEscape, kTrailingPercent, kZeroByte };

void AddKeyValueSecret(Built &built, Recipe &recipe, std::string_view key) {
  const Secret secret = MakeSecret(recipe);
  static constexpr std::string_view kAround[] = {"=", " = ", "= ", " =", "\t=\n"};
  built.Add(key);
  built.Add(kAround[recipe.Below(std::size(kAround))]);
  const bool quoted = recipe.Flip();
  for (int v = 0; v < 2; ++v) {
    std::string &out = built.text[v];
    if (quoted) {
      out += '\'';
    }
    for (std::size_t i = 0; i < secret.size(); ++i) {
      const char c = ByteOf(secret[i], v);
      const bool must = c == '\\' || (quoted ? c == '\'' : IsBlank(c) || (i == 0 && c == '\''));
      if (must || secret[i].spelledOut) {
        out += '\\';
      }
      out += c;
    }
    if (quoted) {
      out += '\'';
    }
    built.secrets[v][std::string(key)] = Decoded(secret, v);
  }
}

// A secret in a URI, percent-encoded where `reserved` says so and wherever the recipe chose.
void AddUriSecret(Built &built, Recipe &recipe, std::string_view reserved, const std::string &key) {
  const Secret secret = MakeSecret(recipe);
  const Flaw flaw = recipe.Below(8) == 0 ? static_cast<Flaw>(1 + recipe.Below(3)) : Flaw::kNone;
  const std::size_t flawAt = recipe.Below(secret.size() + 1);
  built.flawed = built.flawed || flaw != Flaw::kNone;
  for (int v = 0; v < 2; ++v) {
    std::string &out = built.text[v];
    for (std::size_t i = 0; i <= secret.size(); ++i) {
      if (i == flawAt && flaw == Flaw::kBadEscape) {
        out += "%z";
      } else if (i == flawAt && flaw == Flaw::kZeroByte) {
        out += "%00";
      }
      if (i == secret.size()) {
        break;
      }
      const char c = ByteOf(secret[i], v);
      const bool must = c == '%' || reserved.find(c) != std::string_view::npos;
      out += must || secret[i].spelledOut ? PercentOf(c, secret[i].upperHex) : std::string(1, c);
    }
    if (flaw == Flaw::kTrailingPercent) {
      out += '%';
    }
    built.secrets[v][key] = Decoded(secret, v);
  }
}

// A word of ours: lower-case, so never a secret's byte.
std::string Word(Recipe &recipe) {
  static constexpr std::string_view kWords[] = {"fleet", "inventory", "a", "x_y", "db.1", "q"};
  return std::string(kWords[recipe.Below(std::size(kWords))]);
}

// A query parameter's name, some of its letters percent-encoded (lower-case hex).
std::string UriKey(Recipe &recipe, std::string_view key) {
  std::string out;
  const std::uint8_t mask = recipe.Next();
  for (std::size_t i = 0; i < key.size(); ++i) {
    out += (mask >> (i % 8) & 1) != 0 && recipe.Below(4) == 0 ? PercentOf(key[i], false)
                                                              : std::string(1, key[i]);
  }
  return out;
}

}  // namespace

void BuildKeyValues(Built &built, Recipe &recipe) {
  static constexpr std::string_view kHosts[] = {"/nonexistent-tandril/a", "/nonexistent-tandril/b",
                                                "127.0.0.1", "::1"};
  static constexpr std::string_view kSpaces[] = {" ", "  ", "\t", "\n", "\r\n", " \f\v"};
  if (recipe.Flip()) {
    built.Add(" ");
  }
  // The first word is a key, or the text would be a file's name.
  built.Add("host=");
  for (std::size_t i = 0, n = 1 + recipe.Below(3); i < n; ++i) {
    built.Add(i > 0 ? "," : "");
    built.Add(kHosts[recipe.Below(std::size(kHosts))]);
  }
  built.Add(" port=1");
  for (std::size_t items = 0; items < 8 && !recipe.Done(); ++items) {
    built.Add(kSpaces[recipe.Below(std::size(kSpaces))]);
    switch (recipe.Below(10)) {
      case 0:
      case 1:
      case 2:
        AddKeyValueSecret(built, recipe, "password");
        break;
      case 3:
        AddKeyValueSecret(built, recipe, "sslpassword");
        break;
      case 4:
        built.Add("user=" + Word(recipe));
        break;
      case 5:
        built.Add("dbname='" + Word(recipe) + " " + Word(recipe) + "'");
        break;
      case 6:
        built.Add(recipe.Flip() ? "sslmode=disable" : "connect_timeout=1");
        break;
      case 7:
        built.Add("application_name=" + Word(recipe) + "\\ " + Word(recipe));
        break;
      default: {
        // Flaws libpq refuses: a word alone, an unknown key, a lone "=", an open quote.
        static constexpr std::string_view kFlaws[] = {"junk", "nonsense=1", "=1", "user='open"};
        const std::size_t flaw = recipe.Below(std::size(kFlaws));
        built.Add(kFlaws[flaw]);
        built.flawed = true;
        if (flaw == 3) {
          return;  // the quote stays open to the end
        }
      }
    }
  }
}

void BuildUri(Built &built, Recipe &recipe) {
  static constexpr std::string_view kHosts[] = {"%2fnonexistent-tandril%2fa:1", "127.0.0.1:1",
                                                "[::1]:1", "%2fnonexistent-tandril%2fb:1"};
  static constexpr std::string_view kBadHosts[] = {"[::1", "[]:1", "[::1]x", "[::1?"};
  built.Add(recipe.Flip() ? "postgresql://" : "postgres://");
  if (recipe.Below(4) != 0) {
    if (recipe.Flip()) {
      built.Add(Word(recipe));
    }
    if (recipe.Below(4) != 0) {
      built.Add(":");
      AddUriSecret(built, recipe, "@/", "password");
    }
    built.Add("@");
  }
  for (std::size_t i = 0, n = 1 + recipe.Below(3); i < n; ++i) {
    built.Add(i > 0 ? "," : "");
    if (recipe.Below(16) == 0) {
      const std::size_t bad = recipe.Below(std::size(kBadHosts));
      built.Add(kBadHosts[bad]);
      built.flawed = true;
      if (bad == 3) {
        // A query inside a bracket libpq refuses: it quotes the whole URI back.
        built.Add(UriKey(recipe, "password") + "=");
        AddUriSecret(built, recipe, "&=@]", "password");
        built.Add("]x");
      }
    } else {
      built.Add(kHosts[recipe.Below(std::size(kHosts))]);
    }
  }
  if (recipe.Flip()) {
    built.Add("/" + Word(recipe));
  }
  // In the query "@" is encoded too: libpq ends the credentials at the first "@" before any
  // "/", even one in the query. So is "]", which may close a bracket left open before it.
  const char *separator = "?";
  for (std::size_t items = 0; items < 6 && !recipe.Done(); ++items) {
    built.Add(separator);
    separator = "&";
    switch (recipe.Below(8)) {
      case 0:
      case 1:
      case 2:
        built.Add(UriKey(recipe, "password") + "=");
        AddUriSecret(built, recipe, "&=@]", "password");
        break;
      case 3:
        built.Add(UriKey(recipe, "sslpassword") + "=");
        AddUriSecret(built, recipe, "&=@]", "sslpassword");
        break;
      case 4:
        built.Add(UriKey(recipe, "user") + "=" + Word(recipe));
        break;
      case 5:
        built.Add(recipe.Flip() ? "sslmode=disable" : "application_name=" + Word(recipe));
        break;
      default: {
        static constexpr std::string_view kFlaws[] = {"nonsense=1", "alone", "user=a=b", "%zz=1"};
        built.Add(kFlaws[recipe.Below(std::size(kFlaws))]);
        built.flawed = true;
      }
    }
  }
}

}  // namespace tandril::fuzz
