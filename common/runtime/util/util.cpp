#include "common/runtime/util/util.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "common/platform/host.h"

namespace common::runtime::util {
namespace {

// Values worked out once and kept for the life of the process; the logger
// asks for them from several threads.
struct Remembered {
  std::mutex mutex;
  bool invoked = false;  // whether processName and invocationPath are set
  std::string processName;
  std::string invocationPath = ".";
  std::string hostname;
};

Remembered& State() {
  static Remembered state;
  return state;
}

void Remember(Remembered& s, const std::string& argv0) {
  const std::string_view separators = common::platform::PathSeparators();
  std::string name = argv0;
  std::string path = ".";
  const auto cut = argv0.find_last_of(separators);
  if (cut != std::string::npos) {
    name = argv0.substr(cut + 1);
    // "dir//plugin" lives in "dir"; "/plugin" keeps its root.
    const auto end = argv0.find_last_not_of(separators, cut);
    path = end == std::string::npos ? argv0.substr(0, 1) : argv0.substr(0, end + 1);
  }
  s.processName = std::move(name);
  s.invocationPath = std::move(path);
  s.invoked = true;
}

// Until main records its argv[0], the program's own path stands in, so that
// nothing (a logger in a test program, say) works from an empty name. Looked
// up only when asked for, not at every start. Called under the lock.
void RememberOwnPathUnlessInvoked(Remembered& s) {
  if (!s.invoked) Remember(s, common::platform::ExecutablePath());
}

}  // namespace

void SetInvocation(const std::string& argv0) {
  Remembered& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Remember(s, argv0);
}

std::string ProcessName() {
  Remembered& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  RememberOwnPathUnlessInvoked(s);
  return s.processName;
}

std::string InvocationPath() {
  Remembered& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  RememberOwnPathUnlessInvoked(s);
  return s.invocationPath;
}

std::string Hostname(const std::string& fallback) {
  Remembered& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.hostname.empty()) return s.hostname;
  auto name = common::platform::HostName();
  if (!name || name->empty()) return fallback;
  s.hostname = *name;
  return s.hostname;
}

}  // namespace common::runtime::util
