// The logging library: named loggers in one process-wide registry, a level
// filter, and one line per message (text or JSON) written in one write call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/runtime/logger/config.h"
#include "common/runtime/util/error.h"
#include "common/runtime/util/format.h"
#include "common/runtime/util/io.h"

namespace common::runtime::logger {

using util::Error;
using util::FormatArg;

// Where a logging call was made. std::source_location is not available to
// every compiler the project builds with (clang 14 lacks its builtin), so the
// location comes from the builtins that both g++ and clang provide; as a
// default argument they report the call site.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

// A message format together with the source location of the call that
// logs it; the conversion from a literal captures the caller's location.
struct MessageFormat {
  MessageFormat(const char* formatText, SourceLocation location = SourceLocation::current())
      : text(formatText), where(location) {}
  MessageFormat(std::string_view formatText, SourceLocation location = SourceLocation::current())
      : text(formatText), where(location) {}
  MessageFormat(const std::string& formatText, SourceLocation location = SourceLocation::current())
      : text(formatText), where(location) {}

  std::string_view text;
  SourceLocation where;
};

class Log {
 public:
  virtual ~Log() = default;

  template <class... A>
  [[gnu::always_inline]] void Trace(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelTrace(), 0, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Debug(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelDebug(), 0, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Info(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelInfo(), 0, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Warn(std::string_view tid, MessageFormat format, const A&... args) {
    Emit(LevelWarn(), 0, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void Error(std::string_view tid, std::string_view code,
                                    MessageFormat format, const A&... args) {
    Emit(LevelError(), 0, tid, code, format, args...);
  }
  // Writes a FATAL line and returns; it does not end the process.
  template <class... A>
  [[gnu::always_inline]] void Fatal(std::string_view tid, std::string_view code,
                                    MessageFormat format, const A&... args) {
    Emit(LevelFatal(), 0, tid, code, format, args...);
  }

  // The WithLevel forms report the location `depth` calls further out than
  // the direct caller, so that a wrapper can report its own caller. That
  // location comes from a walk of the call stack and reads "????:0:" where
  // the platform cannot resolve source lines; a configured CallDepth above
  // its default (5 for text, 6 for JSON) moves the walk out by the
  // difference. The plain forms report the direct caller exactly.
  template <class... A>
  [[gnu::always_inline]] void TraceWithLevel(std::string_view tid, int depth, MessageFormat format,
                                             const A&... args) {
    Emit(LevelTrace(), depth, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void DebugWithLevel(std::string_view tid, int depth, MessageFormat format,
                                             const A&... args) {
    Emit(LevelDebug(), depth, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void InfoWithLevel(std::string_view tid, int depth, MessageFormat format,
                                            const A&... args) {
    Emit(LevelInfo(), depth, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void WarnWithLevel(std::string_view tid, int depth, MessageFormat format,
                                            const A&... args) {
    Emit(LevelWarn(), depth, tid, {}, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void ErrorWithLevel(std::string_view tid, int depth, std::string_view code,
                                             MessageFormat format, const A&... args) {
    Emit(LevelError(), depth, tid, code, format, args...);
  }
  template <class... A>
  [[gnu::always_inline]] void FatalWithLevel(std::string_view tid, int depth, std::string_view code,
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
  // Always inlined, like the forms above, so that Write is called straight
  // from the logging call site and the stack walk counts from there.
  template <class... A>
  [[gnu::always_inline]] void Emit(const LogLevel& level, int depth, std::string_view tid,
                                   std::string_view code, const MessageFormat& format,
                                   const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      Write(level, depth, tid, code, format, {});
    } else {
      const FormatArg list[] = {FormatArg(args)...};
      Write(level, depth, tid, code, format, list);
    }
  }
};

using LogPtr = std::shared_ptr<Log>;

// Passes writes on and ignores Close, so that replacing a logger's writer
// never closes a standard stream or a caller's writer.
class NopCloser : public util::WriteCloser {
 public:
  explicit NopCloser(std::shared_ptr<util::Writer> writer) : Writer(std::move(writer)) {}
  Error Write(std::string_view bytes) override { return Writer->Write(bytes); }
  Error Close() override { return {}; }

  std::shared_ptr<util::Writer> Writer;
};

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
