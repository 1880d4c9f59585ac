// Which page answers which path. Only GET and HEAD reach here (http_server.cpp).
#pragma once

#include <string_view>

#include "serve/fleet_query.h"
#include "serve/fleet_source.h"
#include "serve/page.h"

namespace tandril::serve {

[[nodiscard]] Page Route(std::string_view path, const QueryLookup &query, FleetSource &source);

}  // namespace tandril::serve
