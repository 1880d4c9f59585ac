// The shared port table's object as every process sees it: its name and its layout. The
// table-view library owns these (a host that only looks links it); attaching is the
// module's (shared_table.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "port/port_table.h"

namespace tandril::posix {

inline constexpr const char *kDefaultSharedTableName = "/tandril-ports";
inline constexpr std::uint32_t kSharedTableMagic = 0x50445254;  // "TRDP" little-endian
inline constexpr std::uint32_t kSharedTableVersion = 1;
inline constexpr int kMaxAttachers = 128;
inline constexpr std::size_t kSharedTableNameMax = 255;  // after the leading slash
inline constexpr unsigned kSharedTableMode = 0660;

struct Attacher {
  std::uint32_t pid;
  std::uint32_t reserved;
  std::uint64_t startTime;
};

struct SharedTableHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t size;          // sizeof(SharedTable)
  std::uint32_t maxAttachers;  // kMaxAttachers
};

// The object's whole content, at offset 0.
struct SharedTable {
  SharedTableHeader header;
  PortTable ports;
  Attacher attachers[kMaxAttachers];
};
static_assert(std::is_standard_layout_v<SharedTable> && std::is_trivially_copyable_v<SharedTable>);
inline constexpr std::size_t kSharedTableSize = sizeof(SharedTable);

// The header of a table of ours, of this version and layout. Reads each field once (the
// object may change under it).
[[nodiscard]] bool HeaderIsOurs(const SharedTableHeader &header);

// One leading slash, then 1..kSharedTableNameMax characters without a slash, not "." or "..".
[[nodiscard]] bool ValidSharedTableName(std::string_view name);

// TANDRIL_SHM_NAME (ignored in set-id processes), else the default; nothing when the
// variable holds an invalid name.
[[nodiscard]] std::optional<std::string> SharedTableName();

}  // namespace tandril::posix
