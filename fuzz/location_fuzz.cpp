// Database locations and what is shown of them: the masked location and every message the
// server connection builds from it must never show a password, in any spelling libpq reads.
//
// Each input is used twice. As raw text it is a location: masking it again changes nothing,
// and whatever libpq reads as a secret is a span the masker hid. As a recipe it builds a
// location whose secrets are known: a URI or a key=value string with hosts, users, other
// options, deliberate flaws, and passwords in every spelling (percent-encoded names and
// values, quoted or bare, backslash escapes). It is built twice, the secrets' bytes differing
// in each variant and nothing else, so a shown text or message that holds any part of a
// secret differs between the two. Only the secrets use bytes above 0x7f, so none may show.
//
// The connection is tried only where nothing can answer: sockets in a directory that does
// not exist and port 1 on the loopback addresses, checked on libpq's own reading first.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "peridb/db_error.h"
#include "peridb/pg_connection.h"
#include "peridb/location.h"
#include "tandril/peridb_host.h"
#include "recipe.h"

namespace {

using tandril::fuzz::Recipe;

using tandril::peridb::IsSecretKey;

constexpr std::size_t kShownSize = 4096;  // the session's buffer for the shown location

[[noreturn]] void Finding(const char *what, std::string_view location, std::string_view text) {
  std::fprintf(stderr, "location_fuzz: %s\n  location: %.*s\n  text: %.*s\n", what,
               static_cast<int>(location.size()), location.data(), static_cast<int>(text.size()),
               text.data());
  std::abort();
}

std::string Masked(const std::string &location) {
  std::array<char, kShownSize> shown{};
  tandril::peridb::MaskLocation(location.c_str(), shown);
  return shown.data();
}

bool HasHighByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// libpq's reading of a location: keyword -> value, or nothing when it refuses the text.
std::optional<std::map<std::string, std::string>> LibpqReading(const std::string &location) {
  char *error = nullptr;
  PQconninfoOption *options = PQconninfoParse(location.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) {
    return std::nullopt;
  }
  std::map<std::string, std::string> values;
  for (const PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) {
      values[o->keyword] = o->val;
    }
  }
  PQconninfoFree(options);
  return values;
}

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> items;
  for (;;) {
    const std::size_t comma = list.find(',');
    items.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) {
      return items;
    }
    list.remove_prefix(comma + 1);
  }
}

// True when a connection to what libpq reads in location can reach nothing: every host one
// of ours, every port 1, no host address or service of its own.
bool ReachesNothing(const std::map<std::string, std::string> &reading) {
  static constexpr std::string_view kHosts[] = {"/nonexistent-tandril/a", "/nonexistent-tandril/b",
                                                "127.0.0.1", "::1"};
  auto value = [&](const char *key) {
    const auto found = reading.find(key);
    return found == reading.end() ? std::string() : found->second;
  };
  if (!value("hostaddr").empty() || !value("service").empty() || value("host").empty()) {
    return false;
  }
  for (const std::string &host : Split(value("host"))) {
    if (std::find(std::begin(kHosts), std::end(kHosts), host) == std::end(kHosts)) {
      return false;
    }
  }
  for (const std::string &port : Split(value("port"))) {
    if (port != "1") {
      return false;
    }
  }
  return true;
}

// The message the connection records for location, shown as shown: a refused location's
// reason or, where nothing can answer, the failed connection's. Nothing when it would
// have to reach out.
std::optional<std::string> Message(const std::string &location, const std::string &shown) {
  const auto reading = LibpqReading(location);
  if (reading && !ReachesNothing(*reading)) {
    return std::nullopt;
  }
  tandril::peridb::PgConnection connection(location.c_str(), shown.c_str());
  if (connection.Connect(0) == DB_OK) {
    Finding("connected where nothing listens", location, "");
  }
  return std::string(tandril::peridb::LastError());
}

// --- the raw text as a location ---------------------------------------------------------

bool IsUri(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

int Hex(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A key=value value as written (bare, or in single quotes) as libpq reads it.
std::string Unescaped(std::string_view written) {
  const bool quoted = !written.empty() && written.front() == '\'';
  std::string out;
  for (std::size_t i = quoted ? 1 : 0; i < written.size(); ++i) {
    if (written[i] == '\\') {
      if (i + 1 < written.size()) {
        out += written[++i];
      }
    } else if (quoted && written[i] == '\'') {
      break;
    } else {
      out += written[i];
    }
  }
  return out;
}

void CheckRaw(const std::string &location) {
  const std::string shown = Masked(location);
  if (Masked(shown) != shown) {
    Finding("masking the shown location again changes it", location, shown);
  }
  (void)Message(location, shown);  // the reason libpq gives: it must not crash
  const auto reading = LibpqReading(location);
  if (!reading || !tandril::peridb::IsServerLocation(location.c_str())) {
    return;  // a file path: libpq never sees it
  }
  const std::vector<std::string> hidden = tandril::peridb::SecretsAsWritten(location.c_str());
  for (const auto &option : *reading) {
    const std::string &value = option.second;
    if (!IsSecretKey(option.first) || value.empty()) {
      continue;
    }
    const bool hiddenThere = std::any_of(hidden.begin(), hidden.end(), [&](const std::string &h) {
      return (IsUri(location) ? PercentDecoded(h) : Unescaped(h)) == value;
    });
    if (!hiddenThere) {
      Finding("a secret libpq reads is not what the masker hid", location, shown);
    }
  }
}

// --- a location built from the input ----------------------------------------------------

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

// The two variants of a location under construction, and what libpq should read in it.
struct Built {
  std::string text[2];
  bool flawed = false;
  std::map<std::string, std::string> secrets[2];  // key -> value, the last one written

  void Add(std::string_view both) {
    text[0] += both;
    text[1] += both;
  }
};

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

void CheckBuilt(std::span<const std::uint8_t> bytes) {
  Recipe recipe(bytes);
  Built built;
  if (recipe.Flip()) {
    BuildUri(built, recipe);
  } else {
    BuildKeyValues(built, recipe);
  }
  if (built.text[0].size() >= kShownSize) {
    return;  // refused for its length before anything is shown
  }
  // The recipe must build what it means: libpq reads the secrets it wrote.
  if (!built.flawed) {
    for (int v = 0; v < 2; ++v) {
      const auto reading = LibpqReading(built.text[v]);
      if (!reading) {
        Finding("recipe: libpq refuses a location built without a flaw", built.text[v], "");
      }
      for (const auto &[key, value] : built.secrets[v]) {
        const auto found = reading->find(key);
        if (found == reading->end() || found->second != value) {
          Finding("recipe: libpq reads another secret than the one written", built.text[v], key);
        }
      }
    }
  }
  std::string shown[2];
  std::optional<std::string> message[2];
  for (int v = 0; v < 2; ++v) {
    shown[v] = Masked(built.text[v]);
    if (HasHighByte(shown[v])) {
      Finding("the shown location holds a secret's byte", built.text[v], shown[v]);
    }
    if (Masked(shown[v]) != shown[v]) {
      Finding("masking the shown location again changes it", built.text[v], shown[v]);
    }
    message[v] = Message(built.text[v], shown[v]);
    if (message[v] && HasHighByte(*message[v])) {
      Finding("the message holds a secret's byte", built.text[v], *message[v]);
    }
  }
  if (shown[0] != shown[1]) {
    Finding("the shown location depends on the secret", built.text[0], shown[1]);
  }
  if (message[0] != message[1]) {
    Finding("the message depends on the secret", built.text[0], message[0].value_or("-"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // libpq's defaults come from the environment: none of it may point anywhere real.
  for (const char *name : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGSERVICE", "PGDATABASE",
                           "PGPASSWORD", "PGOPTIONS", "PGSSLMODE", "PGREQUIRESSL"}) {
    unsetenv(name);
  }
  setenv("PGUSER", "fuzz", 1);  // no password database look-up per connection
  setenv("PGPASSFILE", "/nonexistent-tandril/pgpass", 1);
  setenv("PGSERVICEFILE", "/nonexistent-tandril/service", 1);
  setenv("PGSYSCONFDIR", "/nonexistent-tandril", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::string location(bytes.substr(0, std::min(bytes.find('\0'), kShownSize - 1)));
  CheckRaw(location);
  CheckBuilt({data, size});
  return 0;
}
