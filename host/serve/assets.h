// The two static files every page links: the stylesheet and the refresh script.
#pragma once

#include <string_view>

namespace tandril::serve {

extern const std::string_view kStyleSheet;
extern const std::string_view kRefreshScript;

}  // namespace tandril::serve
