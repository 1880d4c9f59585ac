// The HTTP library, loaded when `tandril serve` starts serving: the command's other verbs
// never map it, nor the TLS library it pulls in. The server's code calls the MHD functions
// as declared in microhttpd.h; microhttpd_calls.cpp defines each one it uses as a call
// through to the loaded library. An MHD function not listed there fails to link: add it.
#pragma once

#include <string>

namespace tandril::serve {

// Loads the library on the first call. Empty when it is there; otherwise the one line that
// says it is missing and how to get it. While it is missing, every MHD call returns nothing
// (a null pointer, MHD_NO) and changes nothing.
[[nodiscard]] const std::string &MicrohttpdMissing();

}  // namespace tandril::serve
