// UTF-8 text of the program and UTF-16 text of the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace common::platform {

// Invalid sequences become U+FFFD rather than failing: these texts are
// names and messages, not data that must survive the round trip.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, without the trailing line break.
std::string SystemErrorText(unsigned long code);

}  // namespace common::platform
