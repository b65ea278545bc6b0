// The Windows command line of a child process, quoted so that the C runtime
// of the child splits it back into exactly the arguments we meant. Portable
// so that it is tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common::platform {

// One argument: "" when empty; enclosed in quotes when it holds a blank or a
// tab; quotes written as \" with the backslashes right before them doubled, as
// are the backslashes before a closing quote. Anything else, line breaks
// included, stays as it is.
std::string QuoteArgument(std::string_view arg);

// The program name and the arguments, each quoted, joined by single blanks.
std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace common::platform
