// Helpers of script preparation that are worth testing on their own.
#pragma once

#include <string>
#include <string_view>

namespace listeners {

// The form PowerShell reads without guessing: the mark FE FF, then the text
// as UTF-16 big-endian. Bytes that are not valid UTF-8 become U+FFFD each.
std::string toUTF16BEWithBOM(std::string_view utf8);

// The program that answers the execution-policy query.
std::string_view powershellProgram();

}  // namespace listeners
