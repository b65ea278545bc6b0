// Script preparation: a task folder of its own, the task's completed
// interpreter record, and the script file in the form its interpreter reads.
#include "src/listeners/prepare.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "common/platform/filelock.h"
#include "common/platform/process.h"
#include "common/runtime/util/strings.h"
#include "common/runtime/util/utf8.h"
#include "src/listeners/command.h"

namespace listeners {

namespace fs = std::filesystem;
namespace util = common::runtime::util;
namespace platform = common::platform;

namespace {

// Fallback policy returned, together with an error, whenever the query below fails or prints
// nothing. Callers take only the policy text, so a script still gets a value after
// "-executionpolicy".
constexpr std::string_view kDefaultExecutionPolicy = "RemoteSigned";
// Appended by withSuffix when creating the base folder tree fails.
constexpr std::string_view kFolderSuffix = " ; error while creating folder";
// Appended when no task folder can be made, not when the script file is written.
constexpr std::string_view kScriptSuffix = " ; error while creating script";
// Task folder names are random; a few clashes in a row are possible, this
// many only when something else is wrong.
constexpr int kTaskFolderAttempts = 1000;

// Reads the script file and compiles it without running it, so that
// PowerShell reports parse errors only. "%s" stands for the script's path.
constexpr std::string_view kValidationScript =
    "$contents = get-content \"%s\"\n"
    "        $contents = [string]::Join([Environment]::NewLine, $contents)\n"
    "        [void]$ExecutionContext.InvokeCommand.NewScriptBlock($contents)";

// Private is 0700, shared is 0755 and the file mode is 0644. Shared is used when the script runs
// as the logged-in user's account.
constexpr auto kPermsPrivate = fs::perms::owner_all;
constexpr auto kPermsShared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
constexpr auto kPermsFile =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// The executor name is compared without regard to case, but the context must match exactly. This
// choice moves the folders to the user's home and widens their permissions.
bool isBashUserCase(const tasking::ScriptPluginInputMessage& task) {
  return util::EqualFold(task.Script.Executor, "bash") &&
         task.Script.ExecutionContext == model::kContextLoggedInUser;
}

// An empty context is treated as the system context.
std::string contextOrSystem(const std::string& context) {
  return context.empty() ? std::string(model::kContextSystem) : context;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. For example, "a%sb" with "%s" replaced by "x%s" gives "ax%sb", and the next search starts
// three bytes on.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The new error carries only the message text of `err`, followed by the suffix.
Error withSuffix(const Error& err, std::string_view suffix) {
  return Error::New(err.Message() + std::string(suffix));
}

// Creates `folder` and every missing folder above it, each with `perms`.
Error createFolders(const fs::path& folder, fs::perms perms) {
  // Walks up from `folder`, collecting paths that do not exist, until it meets an existing
  // ancestor, a stat error, the root or an empty parent. It then creates them outermost first. If
  // "../tmp" is missing, it creates "../tmp" and then "../tmp/scripting". A failure to set
  // permissions is not reported.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code ec;
    if (fs::exists(at, ec) || ec) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec;
    fs::create_directory(*it, ec);
    if (ec) return platform::PathError("mkdir", *it, ec);
    fs::permissions(*it, perms, fs::perm_options::replace, ec);
  }
  return {};
}

// The engine is seeded once per thread. The number is zero-padded to nine digits, so 42 becomes
// "000000042"; the tenth byte holds the terminator.
std::string randomDigits() {
  thread_local std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<unsigned> digits(0, 999'999'999);
  char text[10];
  std::snprintf(text, sizeof text, "%09u", digits(engine));
  return text;
}

// A new folder inside `base`; an existing name is passed over for another.
tl::expected<fs::path, Error> createTaskFolder(const fs::path& base) {
  // create_directory returns false without an error when the name is taken, so the loop tries
  // another name. Any real error ends the search. After all attempts clash, a file_exists error
  // naming base/"scripts" is returned.
  std::error_code ec;
  for (int attempt = 0; attempt < kTaskFolderAttempts; ++attempt) {
    fs::path folder = base / ("scripts" + randomDigits());
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, kPermsPrivate, fs::perm_options::replace, ec);
      return folder;
    }
    if (ec) return tl::unexpected(platform::PathError("mkdir", folder, ec));
  }
  return tl::unexpected(
      platform::PathError("mkdir", base / "scripts", std::make_error_code(std::errc::file_exists)));
}

}  // namespace

// The bytes are reinterpreted as char8_t so that std::filesystem converts from UTF-8 instead of
// from the native narrow encoding.
fs::path pathFromUTF8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

Error writeWholeFile(const fs::path& path, std::string_view content, fs::perms perms) {
  std::error_code ec;
  // Existence is checked before opening, because the truncating open creates the file; only a new
  // file gets `perms`. errno is cleared so that a stale value is not reported, and EIO stands in
  // when the stream fails without one.
  const bool existed = fs::exists(path, ec);
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return platform::PathError("open", path, {errno != 0 ? errno : EIO, std::generic_category()});
  }
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.close();
  if (!file) {
    return platform::PathError("write", path, {errno != 0 ? errno : EIO, std::generic_category()});
  }
  if (!existed) fs::permissions(path, perms, fs::perm_options::replace, ec);
  return {};
}

// Two output bytes per input byte covers every case, since a four-byte sequence becomes one
// surrogate pair. U+1F600 minus 0x10000 is 0xF600, which gives the units D83D and DE00. "é" (C3
// A9) gives 00 E9. A width of 0 marks one invalid byte.
std::string toUTF16BEWithBOM(std::string_view utf8) {
  std::string out;
  out.reserve(2 + utf8.size() * 2);
  out += '\xFE';
  out += '\xFF';
  auto unit = [&out](std::uint32_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    std::uint32_t rune = p[i];
    int width = 1;
    if (rune >= 0x80) {
      width = util::DecodeMultiByte(p + i, n - i, rune);
      if (width == 0) {
        rune = 0xFFFD;
        width = 1;
      }
    }
    if (rune > 0xFFFF) {
      rune -= 0x10000;
      unit(0xD800 + (rune >> 10));
      unit(0xDC00 + (rune & 0x3FF));
    } else {
      unit(rune);
    }
    i += static_cast<std::size_t>(width);
  }
  return out;
}

// Runs the query with powershellProgram, waits for it, and trims stdout; stderr is not looked at.
// Each failure returns the default together with the error.
std::pair<std::string, Error> getLocalMachineExecutionPolicy() {
  platform::ProcessOptions options;
  options.program = std::string(powershellProgram());
  options.args = {"-Command", "Get-ExecutionPolicy -Scope LocalMachine"};
  auto out = std::make_shared<platform::OutputBuffer>();
  auto err = std::make_shared<platform::OutputBuffer>();
  auto process = platform::Process::Start(options, out, err);
  if (!process) return {std::string(kDefaultExecutionPolicy), process.error()};
  if (Error waitErr = (*process)->Wait()) return {std::string(kDefaultExecutionPolicy), waitErr};
  std::string policy(util::TrimSpace(out->Take()));
  // "-executionpolicy" followed by nothing would stop PowerShell from
  // running the script at all.
  if (policy.empty()) {
    return {std::string(kDefaultExecutionPolicy),
            Error::New("the execution policy query printed nothing")};
  }
  common::runtime::logger::Get()->Info("", "Retrieved PowerShell execution policy: %s", policy);
  return {policy, Error()};
}

std::vector<std::string> getPowershellScriptArgs(const std::string& context,
                                                 const std::string& scriptPath) {
  // Each call starts a PowerShell process, and createScriptArguments calls both builders, so
  // preparing one PowerShell task runs the query twice. The error is discarded.
  const std::string policy = getLocalMachineExecutionPolicy().first;
  if (context == model::kContextLoggedInUser) {
    return {"-ExecutionPolicy", policy, "-NoProfile", "-file", scriptPath};
  }
  return {"-executionpolicy", policy, "-NonInteractive", "-file", scriptPath};
}

std::vector<std::string> getPowershellValidationArgs(const std::string& context,
                                                     const std::string& scriptPath) {
  // The query runs again here. The script path is substituted into the validation text inside its
  // double quotes, and that text follows the options as one argument.
  const std::string policy = getLocalMachineExecutionPolicy().first;
  common::runtime::logger::Get()->Info(
      "", "Resolved PowerShell execution policy: %s for context: %s, scriptPath: %s", policy,
      context, scriptPath);
  std::string check = replaceAll(std::string(kValidationScript), "%s", scriptPath);
  if (context == model::kContextLoggedInUser) {
    return {"-ExecutionPolicy", policy, "-NoProfile", std::move(check)};
  }
  return {"-executionpolicy", policy, "-NonInteractive", std::move(check)};
}

// The transaction id is not used: preparation logs with an empty one.
tl::expected<PreparedScript, Error> createScriptArguments(
    const tasking::ScriptPluginInputMessage& task, const std::string& /*transactionID*/) {
  // The lowercased name selects the table row and also becomes the program that is started.
  const std::string name = util::ToLowerASCII(task.Script.Executor);
  auto row = model::LookupExecutor(name);
  if (!row) return tl::unexpected(Error::New("interpreter not implemented"));

  PreparedScript prepared;
  // This is relative to the working directory, the same folder that holds the identical-output
  // state file. If no current account is found, the bash user case silently keeps this base.
  fs::path base = fs::path("..") / "tmp" / "scripting";
  fs::perms folderPerms = kPermsPrivate;
  if (isBashUserCase(task)) {
    if (auto account = platform::CurrentAccount()) {
      base = pathFromUTF8(account->home) / "tmp" / "scripting";
      folderPerms = kPermsShared;
      prepared.account = std::move(*account);
    }
  }

  std::error_code ec;
  // The tree is created only when stat reports not_found. Other stat errors are left for
  // createTaskFolder to report.
  if (fs::status(base, ec).type() == fs::file_type::not_found) {
    if (Error err = createFolders(base, folderPerms)) {
      return tl::unexpected(withSuffix(err, kFolderSuffix));
    }
  }
  auto folder = createTaskFolder(base);
  if (!folder) return tl::unexpected(withSuffix(folder.error(), kScriptSuffix));
  // The task folder starts private and is widened to 0755 only when an account was recorded.
  if (prepared.account) fs::permissions(*folder, kPermsShared, fs::perm_options::replace, ec);

  // The separator is appended so that a template such as placeholder + "script.ps1" becomes a full
  // path. For example, "../tmp/scripting/scripts000000042" becomes
  // "../tmp/scripting/scripts000000042/" followed by "script.ps1".
  const std::string dir =
      platform::PathText(*folder) + static_cast<char>(fs::path::preferred_separator);
  auto fill = [&dir](const std::string& text) {
    return replaceAll(text, model::kFileDirPlaceholder, dir);
  };
  auto fillAll = [&fill](const std::vector<std::string>& texts) {
    std::vector<std::string> filled;
    filled.reserve(texts.size());
    for (const auto& text : texts) filled.push_back(fill(text));
    return filled;
  };

  model::Executor& executor = prepared.executor;
  executor.ScriptFileName = fill(row->ScriptFileName);
  executor.ScriptVersBody = fill(row->ScriptVersBody);
  executor.AbsolutePath = name;
  // PowerShell ignores the row's argument lists and builds both from the filled script file name.
  if (name == "powershell") {
    const std::string context = contextOrSystem(task.Script.ExecutionContext);
    executor.ScriptArguments = getPowershellScriptArgs(context, executor.ScriptFileName);
    executor.ValidationScriptArguments =
        getPowershellValidationArgs(context, executor.ScriptFileName);
    auto log = common::runtime::logger::Get();
    log->Info("", "PowerShell validation arguments: %v, contents: %+v",
              executor.ValidationScriptArguments, task);
    log->Debug("", "PowerShell validationArgs: %v, contents: %+v",
               executor.ValidationScriptArguments, task);
    executor.OldScriptVersBody = fill(row->OldScriptVersBody);
  } else if (name == "bash") {
    // Bash gets no validation arguments, so the runner skips validation for it: validation needs a
    // non-empty list.
    executor.ScriptArguments = fillAll(row->ScriptArguments);
  } else {
    executor.ScriptArguments = fillAll(row->ScriptArguments);
    executor.ValidationScriptArguments = fillAll(row->ValidationScriptArguments);
  }
  return prepared;
}

std::pair<model::Executor, Error> Command::writeFile(const tasking::ScriptPluginInputMessage& task,
                                                     const model::Executor& executor) const {
  const std::string_view body = task.Script.Body;
  // This is a substring test, unlike the exact lookup in createScriptArguments, so any executor
  // name containing "powershell" is written as UTF-16.
  const bool powershell =
      util::ToLowerASCII(task.Script.Executor).find("powershell") != std::string::npos;
  const std::string converted = powershell ? toUTF16BEWithBOM(body) : std::string();
  // `content` may view `converted`, which is declared first and so outlives it.
  const std::string_view content = powershell ? std::string_view(converted) : body;
  const bool bashUser = isBashUserCase(task);
  const fs::perms perms = bashUser ? kPermsShared : kPermsFile;

  // A copy is made because a retry replaces the executor. Callers must use the returned one, since
  // its paths may name a new folder.
  model::Executor inUse = executor;
  if (Error err = writeWholeFile(pathFromUTF8(inUse.ScriptFileName), content, perms)) {
    return {inUse, err};
  }

  Error checkError;
  std::error_code ec;
  // The file is checked after writing. If it is gone, preparation runs once more in a new random
  // folder and writes again without a second check. For PowerShell, this re-runs the policy query.
  const auto status = fs::status(pathFromUTF8(inUse.ScriptFileName), ec);
  if (status.type() == fs::file_type::not_found) {
    // Something removed the folder under us: start again in a fresh one.
    logger->Debug(transactionID, "File does not exist, to retry write file");
    auto again = createScriptArguments(task, transactionID);
    if (!again) return {inUse, again.error()};
    inUse = std::move(again->executor);
    if (Error err = writeWholeFile(pathFromUTF8(inUse.ScriptFileName), content, perms)) {
      return {inUse, err};
    }
  } else if (ec) {
    // The script was written, but the stat error is still returned to the caller.
    checkError = platform::PathError("stat", pathFromUTF8(inUse.ScriptFileName), ec);
  }

  if (bashUser) {
    // The mode is applied to existing files too, since writeWholeFile sets `perms` only on new
    // ones. Failure is logged, not returned.
    fs::permissions(pathFromUTF8(inUse.ScriptFileName), kPermsShared, fs::perm_options::replace,
                    ec);
    if (ec) {
      logger->Warn(transactionID, "Failed to set executable permissions for script file %s: %v",
                   inUse.ScriptFileName,
                   platform::PathError("chmod", pathFromUTF8(inUse.ScriptFileName), ec));
    } else {
      logger->Debug(transactionID, "Set executable permissions (755) for bash script: %s",
                    inUse.ScriptFileName);
    }
  }
  // `checkError` is empty unless the stat after writing failed for a reason other than not_found.
  return {inUse, checkError};
}

}  // namespace listeners
