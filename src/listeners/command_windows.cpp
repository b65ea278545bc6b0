/*
 * Names the program used to run PowerShell scripts on Windows.
 */
#include "src/listeners/prepare.h"

namespace listeners {

std::string_view powershellProgram() { return "powershell.exe"; }

}  // namespace listeners
