// Runs the body of a background task so that an unexpected failure inside it
// is handed to a handler as an error instead of ending the process.
#pragma once

#include <functional>
#include <string>

#include "common/runtime/util/error.h"

namespace common::exec::with {

using Handler = std::function<void(const std::string& tid, const runtime::util::Error& err)>;

// Runs `task` on the calling thread. When it throws, the handler (which may
// be empty) receives "<name>-Recovered:<what> Stack Trace :: <stack>";
// nothing escapes, not even a failure of the handler itself.
void Recover(const std::string& name, const std::string& tid, const std::function<void()>& task,
             const Handler& handler);

}  // namespace common::exec::with
