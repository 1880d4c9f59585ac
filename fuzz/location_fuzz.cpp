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

#include "location_recipe.h"
#include "peridb/db_error.h"
#include "peridb/location.h"
#include "peridb/pg_connection.h"
#include "recipe.h"
#include "tandril/peridb_host.h"

namespace {

using tandril::fuzz::Built;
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

void CheckBuilt(std::span<const std::uint8_t> bytes) {
  Recipe recipe(bytes);
  Built built;
  if (recipe.Flip()) {
    tandril::fuzz::BuildUri(built, recipe);
  } else {
    tandril::fuzz::BuildKeyValues(built, recipe);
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
