// Quoting of outside text inside error messages, so that blanks, controls and
// broken bytes stay visible: "10x", "a\tb", "\xff".
#pragma once

#include <string>
#include <string_view>

namespace common::runtime::util {

// Double-quoted text with \" \\ \a \b \f \n \r \t \v, other controls and
// bytes that are not valid UTF-8 as \xNN, and non-printing characters
// (U+0080..U+009F, U+2028, U+2029, U+FEFF) as \uNNNN.
std::string QuoteText(std::string_view text);

}  // namespace common::runtime::util
