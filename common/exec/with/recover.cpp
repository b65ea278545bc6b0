#include "common/exec/with/recover.h"

#include <exception>

#include "common/platform/stacktrace.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/format.h"

namespace common::exec::with {
namespace {

namespace logger = runtime::logger;
using runtime::util::Error;
using runtime::util::Format;

// The facility's own logger: silent, so that only what a handler logs
// reaches the program's log. Create returns the registered one after the
// first use; its "already initialised" error is expected then.
logger::LogPtr FacilityLogger() {
  logger::Config config;
  config.Name = "ExecuteWith";
  config.Level = logger::LevelOff();
  config.Dest = logger::DestinationDiscard();
  return logger::Create(config).first;
}

// What a caught failure says about itself.
std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void handle(const std::string& name, const std::string& tid, const Error& err,
            const Handler& handler) {
  const logger::LogPtr log = FacilityLogger();
  log->Info(tid, "%s Recovered and Handler called", name);
  try {
    if (handler) {
      handler(tid, err);
    } else {
      log->Fatal(tid, "%s-Recovered-No-Handler", "%v", name, err);
    }
  } catch (...) {
    const std::string description = Describe(std::current_exception());
    log->Fatal(tid, Format("%s-handlerRecovered", name),
               "handleRecovered : Routine %s, error %v, trace : %s", name, description,
               common::platform::StackText(0));
  }
}

}  // namespace

void Recover(const std::string& name, const std::string& tid, const std::function<void()>& task,
             const Handler& handler) {
  try {
    try {
      task();
      return;
    } catch (...) {
      // The throwing frames are gone once the exception is caught; the
      // stack shows where the task ran from.
      const std::string description = Describe(std::current_exception());
      const Error err = Error::New(Format("%s-Recovered:%v Stack Trace :: %s", name, description,
                                          common::platform::StackText(0)));
      handle(name, tid, err, handler);
    }
  } catch (...) {
    // Only building the error can get here (memory exhausted); the task's
    // thread must still end normally.
  }
}

}  // namespace common::exec::with
