/*
 * Reads the plugin's JSON configuration file and decodes it into a ScriptingPluginConfig, caching
 * the first successful result for the rest of the process. LoadConfig calls ReadConfigFromJSON
 * only while nothing is cached. That function loads the raw bytes with ReadWholeFile, hands them
 * to DecodeConfig, and logs any failure once with the path. DecodeConfig maps the known keys onto
 * fields through the shared JSON binding helpers.
 */
#include "src/model/config.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/runtime/util/json_read.h"

namespace model {

namespace util = common::runtime::util;
namespace logger = common::runtime::logger;

tl::expected<ScriptingPluginConfig, Error> DecodeConfig(std::string_view text) {
  // A parse error is returned unchanged, before any field of the record is touched.
  auto value = util::ParseFirstJsonValue(text);
  if (!value) return tl::unexpected(value.error());

  ScriptingPluginConfig cfg;
  // logLevel needs a custom field because the logger converts it from the value's JSON text
  // (v.dump()). This handler always returns an empty Error, so it never refuses a value on its
  // own.
  util::JsonField level{"logLevel", [&cfg](const util::JsonValue& v, const std::string&) {
                          cfg.LogLevel = logger::LevelFromJSON(v.dump());
                          return Error();
                        }};
  const Error err = util::BindJsonObject(
      *value,
      {util::JsonObject("pluginPath", "PluginPath",
                        {util::JsonString("command", cfg.pluginPath.Command)}),
       util::JsonObject("agentPath", "AgentPath", {util::JsonString("data", cfg.agentPath.Data)}),
       util::JsonString("scriptTimeout", cfg.ScriptTimeout),
       util::JsonString("requestTimeout", cfg.RequestTimeout), level,
       util::JsonInt64("maxLogFileSizeInMB", cfg.MaxLogFileSizeInMB),
       util::JsonInt64("oldLogFileToKeep", cfg.OldLogFileToKeep),
       util::JsonBool("validateScriptBody", cfg.ValidateScriptBody),
       util::JsonString("outOfScheduleMsg", cfg.OutOfScheduleMsg)},
      {}, "ScriptingPluginConfig");
  // On a binding error the partly filled record is dropped, and only the error leaves this
  // function.
  if (err) return tl::unexpected(err);
  return cfg;
}

namespace {

// System error texts as the agent knows them: "no such file or directory".
std::string SystemErrorText(int code) {
  std::string text = std::strerror(code);
  // Only the first character is lowered, and the rest of the system text is kept as it is.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

tl::expected<std::string, Error> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // errno is read right after the failed open, so the message takes the form "open <path>:
    // <reason>".
    return tl::unexpected(Error::New("open " + path + ": " + SystemErrorText(errno)));
  }
  std::ostringstream text;
  text << file.rdbuf();
  // bad() reports only a failed read. An empty file passes and yields an empty string.
  if (file.bad()) return tl::unexpected(Error::New("read " + path + ": " + SystemErrorText(errno)));
  return text.str();
}

}  // namespace

tl::expected<ScriptingPluginConfig, Error> ReadConfigFromJSON(const std::string& path) {
  auto log = logger::Get();
  log->Debug("", "Looking for JSON config file (%s)", path);
  // Both read and decode failures go through here, so each is logged once, with the path, before
  // being returned.
  auto fail = [&](const Error& err) -> tl::unexpected<Error> {
    log->Error("", err.Message(), "Reading configuration from JSON (%s) failed\n", path);
    return tl::unexpected(err);
  };
  auto text = ReadWholeFile(path);
  if (!text) return fail(text.error());
  auto cfg = DecodeConfig(*text);
  if (!cfg) return fail(cfg.error());
  log->Debug("", "Configuration has been read from JSON (%s) successfully\n", path);
  return cfg;
}

tl::expected<const ScriptingPluginConfig*, Error> LoadConfig(const std::string& path) {
  // Only a successful result is stored. After a failed read the pointer stays null and the next
  // call tries the file again. Once a record is stored, the path given to later calls is ignored.
  static std::unique_ptr<ScriptingPluginConfig> loaded;
  if (loaded) return loaded.get();
  auto cfg = ReadConfigFromJSON(path);
  if (!cfg) return tl::unexpected(cfg.error());
  loaded = std::make_unique<ScriptingPluginConfig>(std::move(*cfg));
  return loaded.get();
}

}  // namespace model
