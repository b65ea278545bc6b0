// Characters allowed in HTTP header names and methods.
#pragma once

#include <algorithm>
#include <string_view>

namespace common::plugin::protocol::http {

inline bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds upper-case ASCII to lower case, so one range covers both; e.g. 'Q' (0x51)
  // becomes 'q' (0x71).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

inline bool IsToken(std::string_view text) {
  // An empty string is not a token.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

}  // namespace common::plugin::protocol::http
