// The WOW64 check and the file-system redirection switches. A 32-bit build
// on 64-bit Windows sees System32 redirected to SysWOW64; the interpreters we
// start must come from the real System32, so the runner switches the
// redirection off around the start. Elsewhere the check answers false and the
// switches do nothing.
#pragma once

#include <utility>

#include "common/runtime/util/error.h"

namespace common::pluginUtils {

// The value Wow64DisableWow64FsRedirection hands back, to be given to
// Wow64RevertWow64FsRedirection.
using RedirectionValue = void*;

// The WOW64 flag of the current process. The error is set when kernel32.dll,
// IsWow64Process or the process handle cannot be had; the flag is then false.
std::pair<bool, runtime::util::Error> CheckIf64BitArchitecture();

// True when redirection must be switched off for a run: the process is a
// 32-bit one on 64-bit Windows, or the check itself failed.
bool cmdWindows64BitArchCheck();

// Switches redirection off for the calling thread; `slot` receives the value
// to revert with. The system's answer is not looked at.
void DisableRedirection(RedirectionValue* slot);

// Switches redirection back on for the calling thread.
void RevertRedirection(RedirectionValue saved);

}  // namespace common::pluginUtils
