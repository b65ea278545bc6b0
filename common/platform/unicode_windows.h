// Texts between the program (UTF-8) and the Windows API (UTF-16).
#pragma once

#include <string>
#include <string_view>

namespace common::platform {

// Invalid sequences become U+FFFD rather than failing: these texts are
// names and messages, not data that must survive the round trip.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A variable of the process environment as the system holds it now (the C
// runtime's copy can lag behind); empty when unset.
std::wstring EnvironmentValue(const wchar_t* name);

// The system's text for a Win32 error code, without the trailing line break.
std::string SystemErrorText(unsigned long code);

}  // namespace common::platform
