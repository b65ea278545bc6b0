// What configures one logger: levels, destinations, line format and the
// rotation limits of the log file, with the defaults that apply when a member
// is left empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common::runtime::logger {

struct LogLevel {
  int order = 0;
  std::string name;   // six-character label; empty means unset (reads as INFO)
  std::string value;  // JSON form: the word inside double quotes, quotes included
  bool operator==(const LogLevel&) const = default;
};

// The seven levels (not named OFF/ERROR/... because Windows headers define
// some of those words as macros).
const LogLevel& LevelOff();
const LogLevel& LevelFatal();
const LogLevel& LevelError();
const LogLevel& LevelWarn();
const LogLevel& LevelInfo();
const LogLevel& LevelDebug();
const LogLevel& LevelTrace();

struct Destination {
  int order = 0;
  std::string value;  // JSON form: the word inside double quotes, quotes included
  bool operator==(const Destination&) const = default;
};

const Destination& DestinationFile();
const Destination& DestinationStdout();
const Destination& DestinationStderr();
const Destination& DestinationDiscard();

// "JSON" selects JSON lines; anything else writes text lines.
using LogFormat = std::string;
inline constexpr std::string_view kFormatText = "Text";
inline constexpr std::string_view kFormatJSON = "JSON";

inline constexpr std::int64_t kDefaultMaxSizeMB = 20;
inline constexpr std::int64_t kDefaultMaxAgeDays = 30;
inline constexpr std::int64_t kDefaultMaxBackups = 5;
inline constexpr std::int64_t kDefaultTextCallDepth = 5;
inline constexpr std::int64_t kDefaultJSONCallDepth = 6;

struct Config {
  std::string Name;
  std::string FileName;
  std::int64_t MaxSize = 0;     // megabytes
  std::int64_t MaxAge = 0;      // days
  std::int64_t MaxBackups = 0;  // rotated files kept
  std::string ServiceName;
  std::string ServiceVersion;
  std::string ServiceOwner;
  std::string CommitSHA;
  std::string BuildNumber;
  std::string BuildVersion;
  std::string CurrentEnvironment;
  std::string Filler;  // written instead of the host name when it cannot be read
  LogLevel Level;
  Destination Dest;
  LogFormat Format;
  std::int64_t CallDepth = 0;

  // Accessors that apply the defaults. name, fileName and serviceName store
  // the default they compute, so it is computed once.
  const std::string& name();  // the process name when empty
  // The process name + ".log" for the process's own logger, otherwise the
  // process name + "-" + the name without spaces + ".log", beside the program.
  const std::string& fileName();
  const std::string& serviceName();  // the process name when empty
  std::int64_t maxSize() const;      // 20 when below 1
  std::int64_t maxAge() const;       // 30 when below 1
  std::int64_t maxBackups() const;   // 5 when below 1
  std::string filler() const;        // "-" when empty
  LogLevel logLevel() const;         // INFO when unset
  std::int64_t callDepth() const;    // 5 for text lines, 6 for JSON, when below 1
};

// JSON forms of levels and destinations. Reading never fails: an unknown
// word reads as INFO or FILE. An unset level is written as null.
std::string LevelToJSON(const LogLevel& level);
LogLevel LevelFromJSON(std::string_view rawJson);
std::string DestinationToJSON(const Destination& destination);
Destination DestinationFromJSON(std::string_view rawJson);

}  // namespace common::runtime::logger
