// Helpers of script preparation that are worth testing on their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/runtime/util/error.h"

namespace listeners {

// The form PowerShell reads without guessing: the mark FE FF, then the text
// as UTF-16 big-endian. Bytes that are not valid UTF-8 become U+FFFD each.
std::string toUTF16BEWithBOM(std::string_view utf8);

// A path from UTF-8 text (the platform's own encoding may differ).
std::filesystem::path pathFromUTF8(const std::string& text);

// Creates or truncates the file and writes `content`; a new file gets
// `perms`, an existing one keeps its own.
common::runtime::util::Error writeWholeFile(const std::filesystem::path& path,
                                            std::string_view content, std::filesystem::perms perms);

// The program that answers the execution-policy query.
std::string_view powershellProgram();

}  // namespace listeners
