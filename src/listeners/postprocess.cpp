// Output post-processing: XML object output turned into JSON, and results
// whose output has not changed suppressed by the per-script counters.
#include "src/listeners/postprocess.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/platform/filelock.h"
#include "common/platform/md5.h"
#include "common/runtime/util/json_read.h"
#include "common/runtime/util/json_writer.h"
#include "src/listeners/command.h"
#include "src/xmltojson/xmltojson.h"

namespace listeners {

namespace util = common::runtime::util;
namespace platform = common::platform;

namespace {

// The JSON text of the empty string, as `Result` holds it.
constexpr std::string_view kEmptyResult = "\"\"";

// Go-style wrapping: a counter of the most negative value minus one comes out
// as the most positive, instead of being undefined.
std::int64_t minusOne(std::int64_t value) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - 1u);
}

tl::expected<std::string, Error> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return tl::unexpected(platform::PathError("open", path, {errno, std::generic_category()}));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return tl::unexpected(platform::PathError("read", path, {errno, std::generic_category()}));
  }
  return std::move(text).str();
}

std::filesystem::path lockPathFor(const std::filesystem::path& stateFile) {
  std::filesystem::path lock = stateFile;
  lock += ".lock";
  return lock;
}

}  // namespace

std::filesystem::path scriptsExecutionDetailsPath() {
  return std::filesystem::path("..") / "tmp" / "scripting" / "scripts_execution_details.json";
}

tl::expected<ScriptsExecutionDetails, Error> decodeScriptsExecutionDetails(std::string_view json) {
  auto document = util::ParseJsonDocument(json);
  if (!document) return tl::unexpected(document.error());
  ScriptsExecutionDetails details;
  if (document->is_null()) return details;
  if (!document->is_array()) {
    return tl::unexpected(util::JsonTypeError(*document, "", "[]ScriptExecutionDetails"));
  }
  details.reserve(document->size());
  for (const auto& element : *document) {
    if (element.is_null()) {
      details.emplace_back(std::nullopt);
      continue;
    }
    ScriptExecutionDetails entry;
    Error err = util::BindJsonObject(
        element,
        {util::JsonString("OriginID", entry.OriginID),
         util::JsonString("HashOfOutput", entry.HashOfOutput),
         util::JsonInt64("ActualSendIdenticalCounter", entry.ActualSendIdenticalCounter),
         util::JsonInt64("ActualSuppressIdenticalCounter", entry.ActualSuppressIdenticalCounter)},
        "", "ScriptExecutionDetails");
    if (err) return tl::unexpected(err);
    details.emplace_back(std::move(entry));
  }
  return details;
}

std::string encodeScriptsExecutionDetails(const ScriptsExecutionDetails& details) {
  std::string out;
  util::JsonWriter w(out, 2);
  w.BeginArray();
  for (const auto& entry : details) {
    if (!entry) {
      w.Null();
      continue;
    }
    w.BeginObject();
    w.Key("OriginID").String(entry->OriginID);
    w.Key("HashOfOutput").String(entry->HashOfOutput);
    w.Key("ActualSendIdenticalCounter").Int(entry->ActualSendIdenticalCounter);
    w.Key("ActualSuppressIdenticalCounter").Int(entry->ActualSuppressIdenticalCounter);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

ScriptExecutionDetails* getScriptExecutionDetailsFromJSON(
    ScriptsExecutionDetails& details, const tasking::ScriptPluginInputMessage& task) {
  for (auto& entry : details) {
    if (entry && entry->OriginID == task.OriginID) return &*entry;
  }
  return nullptr;
}

bool decideIdenticalOutput(ScriptsExecutionDetails& details,
                           const tasking::ScriptPluginInputMessage& task, const std::string& hash) {
  const std::int64_t sends = task.Script.SendIdenticalCounter;
  const std::int64_t suppressions = task.Script.SuppressIdenticalCounter;
  ScriptExecutionDetails* entry = getScriptExecutionDetailsFromJSON(details, task);
  if (entry == nullptr) {
    details.emplace_back(
        ScriptExecutionDetails{task.OriginID, hash, minusOne(sends), suppressions});
    return true;
  }
  // A new output, or a finished cycle, starts a new cycle with this run as
  // its first send. The task's counters count only here.
  auto restart = [&] {
    entry->HashOfOutput = hash;
    entry->ActualSendIdenticalCounter = minusOne(sends);
    entry->ActualSuppressIdenticalCounter = suppressions;
    return true;
  };
  if (entry->HashOfOutput != hash) return restart();
  if (entry->ActualSendIdenticalCounter >= 1) {
    --entry->ActualSendIdenticalCounter;
    return true;
  }
  if (entry->ActualSuppressIdenticalCounter >= 1) {
    --entry->ActualSuppressIdenticalCounter;
    return false;
  }
  return restart();
}

Error createFileIfNotExist(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Only a definite "not there" creates; any other trouble with the status
  // shows up when the file is read.
  if (status.type() != std::filesystem::file_type::not_found) return {};
  return platform::CreateFileIfMissing(path);
}

Error writeJSONtoFile(const ScriptsExecutionDetails& details, const std::filesystem::path& path) {
  return platform::WriteFileAtomically(path, encodeScriptsExecutionDetails(details));
}

std::pair<bool, Error> validateIdenticalOutputs(std::string_view rawStdout,
                                                std::string_view rawStderr,
                                                const tasking::ScriptPluginInputMessage& task,
                                                const std::filesystem::path& stateFile) {
  if (Error err = createFileIfNotExist(stateFile)) return {false, err};
  // Plugin processes run side by side: the whole read-change-write is one
  // turn, or two runs would count from the same state and one update be lost.
  auto lock = platform::FileLock::Acquire(lockPathFor(stateFile));
  if (!lock) return {false, lock.error()};

  auto text = readWholeFile(stateFile);
  if (!text) return {false, text.error()};
  ScriptsExecutionDetails details;
  if (!text->empty()) {
    auto decoded = decodeScriptsExecutionDetails(*text);
    if (!decoded) return {false, decoded.error()};
    details = std::move(*decoded);
  }
  const std::string hash = platform::MD5Hex({rawStdout, rawStderr});
  const bool send = decideIdenticalOutput(details, task, hash);
  return {send, writeJSONtoFile(details, stateFile)};
}

void Command::tryConvertXMLToJSON(std::string_view rawStdout,
                                  tasking::ScriptPluginReturnMessage& message) const {
  auto converted = xmltojson::ConvertXMLOutput(rawStdout);
  if (!converted) return;
  message.Result = std::move(*converted);
  // The version warning in front of the output goes with it. `rawStdout` may
  // lie inside the message's stdout, so this comes after its last use.
  std::string().swap(message.Stdout);
}

// `rawStdout` may be a view into `message.Stdout` (the executors hand it over
// without a copy): the output is hashed and converted before the message's
// stdout is released, never after.
HandlerResult Command::performHashComparisonAndOutputConvertation(
    std::string_view rawStdout, std::string_view rawStderr,
    const tasking::ScriptPluginInputMessage& task,
    tasking::ScriptPluginReturnMessage& message) const {
  const auto& script = task.Script;
  if (!task.OriginID.empty() && script.SendIdenticalCounter != 0 &&
      script.SuppressIdenticalCounter != 0) {
    auto [send, err] = validateIdenticalOutputs(rawStdout, rawStderr, task);
    if (err) return errorResponse(err);
    if (!send) {
      // A suppressed result carries no output, converted or not.
      std::string().swap(message.Stdout);
      message.Result = std::string(kEmptyResult);
      return makeResponse(message);
    }
  }
  if (script.OutputFormatType == "json") tryConvertXMLToJSON(rawStdout, message);
  if (!message.Result) message.Result = std::string(kEmptyResult);
  return makeResponse(message);
}

}  // namespace listeners
