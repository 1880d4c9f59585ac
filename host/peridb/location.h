// What a database location names (a server or a file) and showing it without its secrets.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::peridb {

// True when location names a PostgreSQL database (a postgresql:// or postgres:// URI, or a
// key=value connection string) rather than a file.
[[nodiscard]] bool IsServerLocation(const char *location);

// True for the connection keywords whose values are secrets: the login's password and the
// client key's.
[[nodiscard]] bool IsSecretKey(std::string_view key);

// Copies location into out with any password replaced by "***", for messages and output.
void MaskLocation(const char *location, std::span<char> out);

// The secrets MaskLocation hides, as they are written in location (before libpq decodes
// them): a message quoting a part of the location must not show them either.
[[nodiscard]] std::vector<std::string> SecretsAsWritten(const char *location);

}  // namespace tandril::peridb
