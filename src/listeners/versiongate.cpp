// Asks the installed interpreter for its version before the task's script
// runs, and compares its major number with the one the script was tested on.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/platform/process.h"
#include "common/runtime/util/format.h"
#include "src/listeners/command.h"

namespace listeners {

namespace {

namespace fs = std::filesystem;
using common::platform::OutputBuffer;
using common::platform::Process;
using common::platform::ProcessOptions;
using common::runtime::util::Format;

constexpr std::string_view kVersionNotReadable = "could not fetch version while script execution";

// Creates or truncates the file; a new file gets the bits 0644 (an existing
// one keeps its own).
Error writeVersionScript(const std::string& path, std::string_view content) {
  const fs::path target(path);
  std::error_code ec;
  const bool existed = fs::exists(target, ec);
  errno = 0;
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  if (!file) {
    const int code = errno != 0 ? errno : EIO;
    return Error::New(Format("open %s: %s", path, std::generic_category().message(code)));
  }
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  if (!file) return Error::New(Format("write %s: %s", path, std::generic_category().message(EIO)));
  if (!existed) {
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::replace, ec);
  }
  return {};
}

// A signed decimal with an optional '+' or '-', digits only, within 64 bits.
// Nothing is trimmed: a blank or a line end makes the text unreadable.
std::optional<std::int64_t> parseMajorVersion(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars knows '-' but not '+'.
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

VersionCheck runVersionCheck(const tasking::ScriptPluginInputMessage& task,
                             const model::Executor& executor, const std::string& versionScript) {
  VersionCheck check;
  const auto tested = task.Script.ExecutorVersion;
  if (tested == 0) return check;

  if (Error err = writeVersionScript(executor.ScriptFileName, versionScript)) {
    check.err = err;
    check.category = tasking::kExecutionError;
    return check;
  }

  // The table's lower-case name: program names are case-sensitive on some
  // file systems, and the task may spell it "PowerShell".
  ProcessOptions options;
  options.program = executor.AbsolutePath.empty() ? task.Script.Executor : executor.AbsolutePath;
  options.args = executor.ScriptArguments;
  auto out = std::make_shared<OutputBuffer>();
  auto errOut = std::make_shared<OutputBuffer>();
  Error runErr;
  if (auto process = Process::Start(options, out, errOut)) {
    runErr = (*process)->Wait();
  } else {
    runErr = process.error();
  }
  check.stdoutText = out->Take();
  check.stderrText = errOut->Take();
  if (runErr || !check.stderrText.empty()) {
    check.err = runErr;
    check.category = tasking::kExecutionError;
    return check;
  }

  const std::string_view output = check.stdoutText;
  const auto major = parseMajorVersion(output.substr(0, output.find('.')));
  if (!major) {
    check.err = Error::New(std::string(kVersionNotReadable));
    check.category = tasking::kExecutionError;
    return check;
  }
  if (*major > tested) {
    check.versionMessage = "WARNING: this script was tested on " + task.Script.Executor + " " +
                           std::to_string(tested) + ".x. The installed version is " +
                           check.stdoutText;
  }
  return check;
}

}  // namespace

VersionCheck versionComparison(const tasking::ScriptPluginInputMessage& task,
                               const model::Executor& executor) {
  return runVersionCheck(task, executor, executor.ScriptVersBody);
}

VersionCheck oldVersionComparison(const tasking::ScriptPluginInputMessage& task,
                                  const model::Executor& executor) {
  return runVersionCheck(task, executor, executor.OldScriptVersBody);
}

}  // namespace listeners
