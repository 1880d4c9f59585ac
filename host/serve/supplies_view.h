// What the pages show of supplies and hosts: a printer's supplies as last read (levels as
// percentages where the printer gives both numbers, its special values as words) and a host
// by the name it gave itself, its id beside it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "serve/fleet_source.h"

namespace tandril::serve {

// The fleet table's Supplies cell: each supply "name level", the last status's words ("toner
// low") after them; "-" with neither.
[[nodiscard]] std::string SuppliesCellHtml(std::span<const FleetSupply> supplies,
                                           std::string_view statusWords);

// The printer page's Supplies section: a table of its supplies, when they were read; or
// what the last status says of them.
[[nodiscard]] std::string SuppliesSectionHtml(std::span<const FleetSupply> supplies,
                                              std::string_view statusWords, int64_t now);

// [{SupplyJson}, ...] of one printer.
[[nodiscard]] std::string SuppliesJson(std::span<const FleetSupply> supplies);
// [{"name":"Black Toner","level":1200,"maxCapacity":4000}, ...]: the level and capacity a
// number or the special value's word, as in SupplyJson.
[[nodiscard]] std::string ShortSuppliesJson(std::span<const FleetSupply> supplies);

// A link to the host's page, named by the name it gave itself (its id where it gave none),
// the id in its title: `root` leads back to the top ("" or "../").
[[nodiscard]] std::string HostLinkHtml(const Snapshot &snapshot, std::string_view hostId,
                                       std::string_view root);

// "name (id)", or the id alone where the host gave no name: as a page title says it.
[[nodiscard]] std::string HostTitle(const Snapshot &snapshot, std::string_view hostId);

}  // namespace tandril::serve
