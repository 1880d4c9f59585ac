// Database locations built from a fuzz input as a recipe, with the secrets they hold known:
// a URI or a key=value string with hosts that answer nothing (sockets in a directory that
// does not exist, port 1 on the loopback), users, other options, deliberate flaws, and
// passwords in every spelling libpq reads. Each location is built twice: the secrets' bytes
// (all above 0x7f, which nothing else uses) differ between the two variants, nothing else.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "recipe.h"

namespace tandril::fuzz {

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

void BuildKeyValues(Built &built, Recipe &recipe);
void BuildUri(Built &built, Recipe &recipe);

}  // namespace tandril::fuzz
