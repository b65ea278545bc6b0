/*
 * Defines the fixed log levels and destinations, the defaults behind each Config field, and their
 * conversion from and to JSON text. Each level and destination is a function-local static built
 * once on first call, and the lookups return copies of them. The name, file-name and service-name
 * accessors fill their field on first use and return the cached value afterwards, which is why
 * they are not const; the others compute a default on every call without changing the field.
 */
#include "common/runtime/logger/config.h"

#include <cctype>
#include <filesystem>

#include "common/runtime/util/util.h"

namespace common::runtime::logger {

const LogLevel& LevelOff() {
  // The padded name keeps log columns aligned at six characters; the value is the JSON form,
  // quotes included, that LevelFromJSON compares against.
  static const LogLevel level{0, "OFF   ", "\"OFF\""};
  return level;
}
const LogLevel& LevelFatal() {
  static const LogLevel level{10, "FATAL ", "\"FATAL\""};
  return level;
}
const LogLevel& LevelError() {
  static const LogLevel level{20, "ERROR ", "\"ERROR\""};
  return level;
}
const LogLevel& LevelWarn() {
  static const LogLevel level{30, "WARN  ", "\"WARN\""};
  return level;
}
const LogLevel& LevelInfo() {
  static const LogLevel level{40, "INFO  ", "\"INFO\""};
  return level;
}
const LogLevel& LevelDebug() {
  static const LogLevel level{50, "DEBUG ", "\"DEBUG\""};
  return level;
}
const LogLevel& LevelTrace() {
  static const LogLevel level{60, "TRACE ", "\"TRACE\""};
  return level;
}

const Destination& DestinationFile() {
  static const Destination destination{1, "\"FILE\""};
  return destination;
}
const Destination& DestinationStdout() {
  static const Destination destination{2, "\"STDOUT\""};
  return destination;
}
const Destination& DestinationStderr() {
  static const Destination destination{3, "\"STDERR\""};
  return destination;
}
const Destination& DestinationDiscard() {
  static const Destination destination{4, "\"DISCARD\""};
  return destination;
}

const std::string& Config::name() {
  if (Name.empty()) Name = util::ProcessName();
  return Name;
}

const std::string& Config::fileName() {
  if (FileName.empty()) {
    const std::string process = util::ProcessName();
    std::string file;
    // name() runs first so that Name is filled before it is read below; e.g. process "agent" and
    // name "My Svc" give "agent-MySvc.log", and an unset name gives "agent.log".
    if (name() == process) {
      file = process + ".log";
    } else {
      std::string bare = Name;
      std::erase(bare, ' ');
      file = process + "-" + bare + ".log";
    }
    // Normalised like a cleaned path join: "./x.log" is just "x.log", and on
    // Windows the separators become backslashes.
    FileName = (std::filesystem::path(util::InvocationPath()) / file).lexically_normal().string();
  }
  return FileName;
}

const std::string& Config::serviceName() {
  if (ServiceName.empty()) ServiceName = util::ProcessName();
  return ServiceName;
}

// Zero or negative settings mean unset and fall back to the defaults.
std::int64_t Config::maxSize() const { return MaxSize < 1 ? kDefaultMaxSizeMB : MaxSize; }
std::int64_t Config::maxAge() const { return MaxAge < 1 ? kDefaultMaxAgeDays : MaxAge; }
std::int64_t Config::maxBackups() const { return MaxBackups < 1 ? kDefaultMaxBackups : MaxBackups; }
std::string Config::filler() const { return Filler.empty() ? std::string("-") : Filler; }
LogLevel Config::logLevel() const { return Level.name.empty() ? LevelInfo() : Level; }

std::int64_t Config::callDepth() const {
  // An unset depth picks its default by output format, JSON or text.
  if (CallDepth >= 1) return CallDepth;
  return Format == kFormatJSON ? kDefaultJSONCallDepth : kDefaultTextCallDepth;
}

namespace {

// The raw member text, trimmed and in capitals, is compared with the JSON
// forms quotes included, so " warn " (blanks inside the quotes) matches nothing.
std::string Normalise(std::string_view raw) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!raw.empty() && isSpace(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
  std::string out(raw);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A level without a JSON value is written as null.
std::string LevelToJSON(const LogLevel& level) {
  return level.value.empty() ? std::string("null") : level.value;
}

// Any text that matches no level, including malformed or empty input, yields INFO; e.g. the raw
// text debug with its quotes is upper-cased to DEBUG in quotes and matches the debug level.
LogLevel LevelFromJSON(std::string_view rawJson) {
  const std::string text = Normalise(rawJson);
  for (const LogLevel* level : {&LevelOff(), &LevelFatal(), &LevelError(), &LevelWarn(),
                                &LevelInfo(), &LevelDebug(), &LevelTrace()}) {
    if (text == level->value) return *level;
  }
  return LevelInfo();
}

std::string DestinationToJSON(const Destination& destination) {
  return destination.value.empty() ? std::string("null") : destination.value;
}

Destination DestinationFromJSON(std::string_view rawJson) {
  const std::string text = Normalise(rawJson);
  for (const Destination* destination :
       {&DestinationFile(), &DestinationStdout(), &DestinationStderr(), &DestinationDiscard()}) {
    if (text == destination->value) return *destination;
  }
  // Unrecognised text falls back to the file destination.
  return DestinationFile();
}

}  // namespace common::runtime::logger
