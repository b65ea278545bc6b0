// The logging library: named loggers in one process-wide registry, a level
// filter, and one line per message (text or JSON) written in one write call.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"
#include "common/runtime/util/format.h"
#include "common/runtime/util/io.h"

namespace common::runtime::logger {

using util::Error;
using util::FormatArg;

struct LogLevel {
  int order = 0;
  std::string name;   // six-character label; empty means unset (reads as INFO)
  std::string value;  // JSON form, the word in double quotes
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
  std::string value;  // the word in double quotes
  bool operator==(const Destination&) const = default;
};

const Destination& DestinationFile();
const Destination& DestinationStdout();
const Destination& DestinationStderr();
const Destination& DestinationDiscard();

using LogFormat = std::string;

struct Config {
  std::string Name;
  std::string FileName;
  std::int64_t MaxSize = 0;
  std::int64_t MaxAge = 0;
  std::int64_t MaxBackups = 0;
  std::string ServiceName;
  std::string ServiceVersion;
  std::string ServiceOwner;
  std::string CommitSHA;
  std::string BuildNumber;
  std::string BuildVersion;
  std::string CurrentEnvironment;
  std::string Filler;
  LogLevel Level;
  Destination Dest;
  LogFormat Format;
  std::int64_t CallDepth = 0;
};

// JSON forms of levels and destinations. Reading never fails: an unknown
// word reads as INFO or FILE.
std::string LevelToJSON(const LogLevel& level);
LogLevel LevelFromJSON(std::string_view rawJson);
std::string DestinationToJSON(const Destination& destination);
Destination DestinationFromJSON(std::string_view rawJson);

// A message format together with the source location of the call that
// logs it; the conversion from a literal captures the caller's location.
struct MessageFormat {
  MessageFormat(const char* text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  MessageFormat(std::string_view text,
                std::source_location where = std::source_location::current())
      : text(text), where(where) {}
  MessageFormat(const std::string& text,
                std::source_location where = std::source_location::current())
      : text(text), where(where) {}

  std::string_view text;
  std::source_location where;
};

class Log {
 public:
  virtual ~Log() = default;

  template <class... A>
  void Trace(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelTrace(), 0, tid, {}, format, args...);
  }
  template <class... A>
  void Debug(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelDebug(), 0, tid, {}, format, args...);
  }
  template <class... A>
  void Info(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelInfo(), 0, tid, {}, format, args...);
  }
  template <class... A>
  void Warn(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelWarn(), 0, tid, {}, format, args...);
  }
  template <class... A>
  void Error(std::string_view tid, std::string_view code, MessageFormat format,
             const A&... args) {
    Emit(LevelError(), 0, tid, code, format, args...);
  }
  // Writes a FATAL line and returns; it does not end the process.
  template <class... A>
  void Fatal(std::string_view tid, std::string_view code, MessageFormat format,
             const A&... args) {
    Emit(LevelFatal(), 0, tid, code, format, args...);
  }

  // The WithLevel forms report the location `depth` calls further out than
  // the direct caller, so that a wrapper can report its own caller.
  template <class... A>
  void TraceWithLevel(std::string_view tid, int depth, MessageFormat format, const A&... args) {
    Emit(LevelTrace(), depth, tid, {}, format, args...);
  }
  template <class... A>
  void DebugWithLevel(std::string_view tid, int depth, MessageFormat format, const A&... args) {
    Emit(LevelDebug(), depth, tid, {}, format, args...);
  }
  template <class... A>
  void InfoWithLevel(std::string_view tid, int depth, MessageFormat format, const A&... args) {
    Emit(LevelInfo(), depth, tid, {}, format, args...);
  }
  template <class... A>
  void WarnWithLevel(std::string_view tid, int depth, MessageFormat format, const A&... args) {
    Emit(LevelWarn(), depth, tid, {}, format, args...);
  }
  template <class... A>
  void ErrorWithLevel(std::string_view tid, int depth, std::string_view code,
                      MessageFormat format, const A&... args) {
    Emit(LevelError(), depth, tid, code, format, args...);
  }
  template <class... A>
  void FatalWithLevel(std::string_view tid, int depth, std::string_view code,
                      MessageFormat format, const A&... args) {
    Emit(LevelFatal(), depth, tid, code, format, args...);
  }

  // The effective level: the configured one, or INFO when unset.
  virtual LogLevel Level() const = 0;
  virtual std::shared_ptr<util::WriteCloser> GetWriter() const = 0;
  // Closes the current writer and installs `writer` so that closing it later
  // does nothing.
  virtual void SetWriter(std::shared_ptr<util::Writer> writer) = 0;

  // One message, already past the template forms above. `code` is empty for
  // TRACE to WARN.
  virtual void Write(const LogLevel& level, int extraDepth, std::string_view tid,
                     std::string_view code, const MessageFormat& format,
                     std::span<const FormatArg> args) = 0;

 private:
  template <class... A>
  void Emit(const LogLevel& level, int depth, std::string_view tid, std::string_view code,
            const MessageFormat& format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      Write(level, depth, tid, code, format, {});
    } else {
      const FormatArg list[] = {FormatArg(args)...};
      Write(level, depth, tid, code, format, list);
    }
  }
};

using LogPtr = std::shared_ptr<Log>;

// Registers and returns a new logger; for a name already registered, returns
// that logger with "LoggerAlreadyInitialized for name :: %s and File :: %s".
std::pair<LogPtr, Error> Create(const Config& config);
// Re-configures the named logger in place (or creates it).
std::pair<LogPtr, Error> Update(const Config& config);
// The logger registered under `name` (empty: the process name). An unknown
// name other than the process name throws "logger with Name: %s does not exist".
LogPtr GetViaName(const std::string& name);
// The process's default logger.
LogPtr Get();

}  // namespace common::runtime::logger
