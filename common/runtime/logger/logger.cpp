/*
 * Keeps named loggers in one process-wide Registry and runs each logger's write path. Create,
 * Update and GetViaName all take the registry mutex; CreateLocked builds a LoggerImpl with its
 * host and JSON service record fixed, then calls Configure to choose a writer. Each LoggerImpl
 * keeps its level order in an atomic for a filter that takes no lock, and keeps its configuration
 * and writer behind a mutex. Write copies both shared pointers, formats the message, works out the
 * source location and hands one finished line to the writer.
 */
#include "common/runtime/logger/logger.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/platform/stacktrace.h"
#include "common/platform/stdio.h"
#include "common/runtime/logger/layout.h"
#include "common/runtime/logger/rotating_file.h"
#include "common/runtime/util/timefmt.h"
#include "common/runtime/util/util.h"

namespace common::runtime::logger {
namespace {

// The source location `shift` calls further out than the direct caller of a
// logging operation. Not inlined: the frames above it are counted.
[[gnu::noinline]] std::string WalkedLocation(int shift) {
  // Frame 0 is this function, 1 the logger's Write, 2 the logging call site
  // (the operations that lead to Write are always inlined).
  const auto frames = platform::CaptureStack(2 + shift, 1);
  // When no frame exists at that depth, the location reads as unknown.
  if (frames.empty()) return FormatLocation({}, 0);
  const platform::StackFrame frame = platform::ResolveFrame(frames.front());
  // A frame that resolves without a usable file name and a positive line also gives the unknown
  // location rather than a partial one.
  if (frame.line <= 0 || frame.file.empty() || frame.file == "unknown") {
    return FormatLocation({}, 0);
  }
  return FormatLocation(frame.file, frame.line);
}

bool CarriesCode(const LogLevel& level) {
  // Only the orders are compared, so any LogLevel with ERROR's or FATAL's order gets the code
  // prefix.
  return level.order == LevelError().order || level.order == LevelFatal().order;
}

class LoggerImpl final : public Log {
 public:
  LoggerImpl(std::string hostName, JsonService service)
      : hostName_(std::move(hostName)), service_(std::move(service)) {}

  LogLevel Level() const override {
    std::lock_guard lock(mutex_);
    return config_->logLevel();
  }

  std::shared_ptr<util::WriteCloser> GetWriter() const override {
    std::lock_guard lock(mutex_);
    return writer_;
  }

  void SetWriter(std::shared_ptr<util::Writer> writer) override {
    std::lock_guard lock(mutex_);
    // The old writer is closed before it is replaced; because the new one is wrapped in NopCloser,
    // a later SetWriter or Configure never closes the caller's writer.
    if (writer_) (void)writer_->Close();
    writer_ = std::make_shared<NopCloser>(std::move(writer));
  }

  // Replaces the configuration and sets up the writer it asks for.
  void Configure(Config config) {
    // These calls are made for their side effect: they store the defaulted name and service name
    // in config, so the stored Config reads the process name instead of an empty string.
    config.name();
    config.serviceName();
    std::lock_guard lock(mutex_);
    if (writer_) (void)writer_->Close();
    // A destination whose order falls outside the FILE to DISCARD range is treated as FILE.
    if (config.Dest.order < DestinationFile().order ||
        config.Dest.order > DestinationDiscard().order) {
      config.Dest = DestinationFile();
    }
    if (config.Dest == DestinationFile()) {
      // The defaulted limits are written back into the stored Config, so later reads of MaxSize,
      // MaxBackups and MaxAge give 20, 5 and 30 rather than 0.
      config.MaxSize = config.maxSize();
      config.MaxBackups = config.maxBackups();
      config.MaxAge = config.maxAge();
      // fileName() computes and caches the path here; RotatingFile opens it on its first Write,
      // not at construction.
      writer_ = std::make_shared<RotatingFile>(RotationOptions{.fileName = config.fileName(),
                                                               .maxSizeMB = config.MaxSize,
                                                               .maxBackups = config.MaxBackups,
                                                               .maxAgeDays = config.MaxAge,
                                                               .compress = true});
    } else if (config.Dest == DestinationStdout()) {
      // The standard streams are wrapped in NopCloser, so closing the writer during a later
      // reconfiguration leaves them open.
      writer_ = std::make_shared<NopCloser>(platform::StandardOutput());
    } else if (config.Dest == DestinationStderr()) {
      writer_ = std::make_shared<NopCloser>(platform::StandardError());
    } else {
      writer_ = std::make_shared<NopCloser>(std::make_shared<platform::DiscardWriter>());
    }
    // An unset level is stored as INFO's order. Write reads this value without the mutex, so a
    // message that races a reconfiguration may be filtered by either the old or the new level.
    levelOrder_.store(config.logLevel().order, std::memory_order_relaxed);
    config_ = std::make_shared<const Config>(std::move(config));
  }

  void Write(const LogLevel& level, int extraDepth, std::string_view tid, std::string_view code,
             const MessageFormat& format, std::span<const FormatArg> args) override {
    // Filtered before anything is formatted or locked.
    if (levelOrder_.load(std::memory_order_relaxed) < level.order) return;

    // Configuration and writer are taken together, so that a concurrent
    // Update or SetWriter never pulls either from under this message.
    std::shared_ptr<const Config> config;
    std::shared_ptr<util::WriteCloser> writer;
    {
      std::lock_guard lock(mutex_);
      config = config_;
      writer = writer_;
    }
    if (!writer) return;

    std::string message;
    // For ERROR and FATAL, the code and a blank are put before the format text before formatting:
    // code "E42" with "bad %s" becomes "E42 bad %s".
    if (CarriesCode(level)) {
      std::string joined(code);
      joined += ' ';
      joined += format.text;
      message = util::FormatArgs(joined, args);
    } else {
      message = util::FormatArgs(format.text, args);
    }

    const bool json = config->Format == kFormatJSON;
    // shift is the caller's extra depth plus how far CallDepth lies from its layout default. For
    // example, text with CallDepth 7 and depth 0 gives shift 2. A CallDepth below the default
    // subtracts and can cancel an explicit depth.
    std::int64_t shift = extraDepth;
    if (config->CallDepth >= 1) {
      shift += config->CallDepth - (json ? kDefaultJSONCallDepth : kDefaultTextCallDepth);
    }
    // A shift of zero or less uses the location captured at the call site when the code was
    // compiled, so no stack walk is needed.
    const std::string location =
        shift <= 0 ? FormatLocation(format.where.file_name(), static_cast<int>(format.where.line()))
                   : WalkedLocation(static_cast<int>(shift));

    const util::Time now = util::Time::Now();
    // JSON lines take the host and service from values fixed at creation, while text lines read
    // ServiceName from the current config, so an Update that changes the service name reaches only
    // text lines. Write errors are ignored.
    if (json) {
      (void)writer->Write(JsonLine(now, hostName_, service_, tid, location, level, message));
    } else {
      (void)writer->Write(
          TextLine(now, {hostName_, config->ServiceName}, tid, location, level, message));
    }
  }

 private:
  const std::string hostName_;
  const JsonService service_;
  mutable std::mutex mutex_;  // guards config_ and writer_
  std::shared_ptr<const Config> config_;
  std::shared_ptr<util::WriteCloser> writer_;
  // Holds a copy of the configured level order, which Write's filter reads without the mutex.
  std::atomic<int> levelOrder_{0};
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<LoggerImpl>> loggers;
};

std::pair<LogPtr, Error> CreateLocked(Registry& registry, Config config) {
  // Format is set to Text before Configure runs, so a stored Config never has an empty format.
  if (config.Format.empty()) config.Format = kFormatText;
  const std::string name = config.name();
  // For a duplicate name, the existing logger is returned with an error, and the new config is
  // discarded without being applied.
  if (const auto found = registry.loggers.find(name); found != registry.loggers.end()) {
    return {found->second,
            Error::New(util::Format("LoggerAlreadyInitialized for name :: %s and File :: %s", name,
                                    config.fileName()))};
  }
  if (config.Filler.empty()) config.Filler = config.filler();
  // The host name is read once per logger; Filler stands in when it cannot be read.
  const std::string hostName = util::Hostname(config.Filler);
  JsonService service{config.serviceName(),     config.ServiceVersion, config.ServiceOwner,
                      config.BuildNumber,       config.CommitSHA,      config.BuildVersion,
                      config.CurrentEnvironment};
  auto logger = std::make_shared<LoggerImpl>(hostName, std::move(service));
  logger->Configure(std::move(config));
  // The logger is registered only after Configure has given it a writer.
  registry.loggers.emplace(name, logger);
  return {logger, {}};
}

// Built at first use, so it exists before any logger is asked for. Never
// destroyed: threads may still log while static objects are torn down.
Registry& TheRegistry() {
  // The discard logger is registered inside this initializer without taking the mutex, since no
  // other thread can reach the registry before the initializer returns.
  static Registry* const registry = [] {
    auto* created = new Registry;
    Config discard;
    discard.Name = "Discard-Logger";
    discard.Dest = DestinationDiscard();
    CreateLocked(*created, std::move(discard));
    return created;
  }();
  return *registry;
}

}  // namespace

std::pair<LogPtr, Error> Create(const Config& config) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return CreateLocked(registry, config);
}

std::pair<LogPtr, Error> Update(const Config& config) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  Config copy = config;
  // The copy has its default name filled in before the lookup. Reconfiguring keeps the host name
  // and JSON service record from creation; only state taken from the config changes.
  if (const auto found = registry.loggers.find(copy.name()); found != registry.loggers.end()) {
    found->second->Configure(std::move(copy));
    return {found->second, {}};
  }
  // The fallback receives the original config, so CreateLocked computes the default name again.
  return CreateLocked(registry, config);
}

LogPtr GetViaName(const std::string& name) {
  const std::string process = util::ProcessName();
  const std::string key = name.empty() ? process : name;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (const auto found = registry.loggers.find(key); found != registry.loggers.end()) {
    return found->second;
  }
  // Only the logger named after the process is created on demand, with an all-default Config; any
  // other unknown name throws, and the lock_guard releases the registry mutex as the exception
  // leaves.
  if (key == process) return CreateLocked(registry, Config{}).first;
  throw std::runtime_error(util::Format("logger with Name: %s does not exist", key));
}

LogPtr Get() { return GetViaName(std::string()); }

}  // namespace common::runtime::logger
