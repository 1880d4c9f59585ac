// The queries behind the calls, on an open connection. Each records the reason when it fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "db_session.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

// Texts longer than this are refused by AddEntry (the module's are at most 127 bytes).
inline constexpr uint32_t kMaxStoredText = 1024;

// Registers (name, port, type), or marks it seen now when it is registered already. Returns
// DB_OK with *id set, or the failure; nothing is changed on failure.
[[nodiscard]] int AddEntry(const Session &session, std::string_view name, std::string_view port,
                           std::string_view type, PeripheralId *id);

enum class Field { kName, kPort, kType };

// Copies one text of a peripheral into buffer (capacity > 0 bytes), cut to fit, and sets
// *written to the bytes written including the NUL. DB_ERROR_NOT_FOUND for an unknown identifier;
// on any failure the buffer is left as it was.
[[nodiscard]] int CopyField(const Session &session, PeripheralId id, Field field, char *buffer,
                            uint32_t capacity, uint32_t *written);

// One row, texts cut to the record's fields.
[[nodiscard]] int FindRecord(const Session &session, PeripheralId id, PeripheralRecord *record);

// Fills the session's list storage with every identifier, in order. On failure the storage
// holds an empty list. May throw std::bad_alloc.
[[nodiscard]] int RebuildList(const Session &session);

// Copies the first capacity rows in identifier order and counts all of them.
[[nodiscard]] int ListRecords(const Session &session, PeripheralRecord *records, uint32_t capacity,
                              uint32_t *total);

[[nodiscard]] int RemoveEntry(const Session &session, PeripheralId id);

}  // namespace tandril::peridb
