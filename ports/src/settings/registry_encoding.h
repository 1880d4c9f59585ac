// Private to the registry file code: the UTF-16LE form of version-5 export files.
#pragma once

#include <string>
#include <string_view>

namespace tandril::posix::registry {

// True when `text` starts with the UTF-16LE byte order mark (FF FE).
[[nodiscard]] bool HasUtf16Bom(std::string_view text);

// The narrow (UTF-8) form of UTF-16LE `text`, its byte order mark dropped. A lone surrogate
// is kept as its own three-byte sequence, so that NarrowToUtf16 gives back the same code
// units; an odd last byte is no code unit and is dropped.
[[nodiscard]] std::string Utf16ToNarrow(std::string_view text);

// The UTF-16LE form of `narrow` with a byte order mark first: the inverse of Utf16ToNarrow.
// A byte that starts no well-formed sequence becomes U+FFFD.
[[nodiscard]] std::string NarrowToUtf16(std::string_view narrow);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

}  // namespace tandril::posix::registry
