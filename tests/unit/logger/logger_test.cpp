/*
 * Exercises the logger through its public entry points: Create, Update, GetViaName and Get on a
 * process-wide registry keyed by name, and the level methods of a Log. Each test builds its own
 * named logger through Make, which creates it with a discarding destination and then swaps in a
 * Recorder, so every emitted line can be inspected as a separate Write. The tests cover filtering
 * before formatting, exact text and JSON line shapes, caller depth, duplicate and unknown names,
 * and writer selection by destination. They also check that concurrent logging and writer
 * replacement keep lines whole. Because the registry outlives each test, every test uses a
 * distinct logger name.
 */
#include "common/runtime/logger/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/platform/stdio.h"
#include "common/runtime/logger/rotating_file.h"
#include "common/runtime/util/util.h"

namespace common::runtime::logger {
namespace {

// Keeps every Write call apart, so a test can see how lines were handed over.
class Recorder : public util::Writer {
 public:
  // Each call is stored as one entry under the lock, so a test counts lines by counting entries,
  // and concurrent calls never mix within an entry.
  util::Error Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
    return {};
  }
  // Returns a copy taken under the lock, so it can be inspected while other threads keep writing.
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::string All() const {
    std::string all;
    for (const std::string& w : Writes()) all += w;
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

// A fresh logger per test (the registry is process-wide) writing into a
// recorder.
struct Captured {
  LogPtr log;
  std::shared_ptr<Recorder> out = std::make_shared<Recorder>();
};

// Create reports an error for a name that is already registered, so each caller must pass a name
// no other test uses. The discard destination keeps the initial writer away from files and streams
// until SetWriter installs the recorder.
Captured Make(const std::string& name, const LogLevel& level, const std::string& format = "") {
  Config config{.Name = name, .ServiceName = "SCRIPTING-PLUGIN", .Format = format};
  config.Level = level;
  config.Dest = DestinationDiscard();
  Captured c;
  Error err;
  std::tie(c.log, err) = Create(config);
  EXPECT_FALSE(err) << err.Message();
  c.log->SetWriter(c.out);
  return c;
}

// Emits one line per level from least to most severe, so a filter that lets n levels through
// leaves exactly the last n writes.
void LogAllLevels(Log& log) {
  log.Trace("", "t");
  log.Debug("", "d");
  log.Info("", "i");
  log.Warn("", "w");
  log.Error("", "E", "e");
  log.Fatal("", "F", "f");
}

TEST(Logger, LevelFilter) {
  const struct {
    const char* name;
    LogLevel level;
    int written;  // of TRACE, DEBUG, INFO, WARN, ERROR, FATAL, the last `written`
  } cases[] = {
      {"filter-off", LevelOff(), 0},     {"filter-fatal", LevelFatal(), 1},
      {"filter-error", LevelError(), 2}, {"filter-warn", LevelWarn(), 3},
      {"filter-info", LevelInfo(), 4},   {"filter-unset", LogLevel{}, 4},
      {"filter-debug", LevelDebug(), 5}, {"filter-trace", LevelTrace(), 6},
  };
  const char* labels[] = {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL "};
  for (const auto& c : cases) {
    Captured logger = Make(c.name, c.level);
    LogAllLevels(*logger.log);
    const auto writes = logger.out->Writes();
    ASSERT_EQ(static_cast<int>(writes.size()), c.written) << c.name;
    for (int i = 0; i < c.written; ++i) {
      // With written = 3, as for the WARN filter, i runs 0 to 2 and the labels checked are at
      // indexes 3, 4 and 5: WARN, ERROR, FATAL.
      EXPECT_NE(writes[i].find(labels[6 - c.written + i]), std::string::npos) << writes[i];
    }
  }
  // An unset level is reported back as INFO, while an explicit OFF is kept as OFF.
  EXPECT_EQ(Make("level-unset", LogLevel{}).log->Level(), LevelInfo());
  EXPECT_EQ(Make("level-off", LevelOff()).log->Level(), LevelOff());
}

// An argument whose rendering counts how often it was formatted.
struct Counted {
  int* renders;
};
// Found by argument-dependent lookup as the formatter for Counted. It bumps the shared counter
// each time the argument is rendered.
void formatValue(std::string& out, const Counted& value, util::FormatSpec) {
  ++*value.renders;
  out += "counted";
}

TEST(Logger, FilteredMessagesAreNotFormatted) {
  Captured logger = Make("no-format", LevelWarn());
  int renders = 0;
  logger.log->Info("", "%v", Counted{&renders});
  logger.log->Debug("", "%v", Counted{&renders});
  // Info and Debug fall below the WARN threshold, so they must return before rendering any
  // argument.
  EXPECT_EQ(renders, 0);
  logger.log->Warn("", "%v", Counted{&renders});
  EXPECT_EQ(renders, 1);
}

TEST(Logger, TextLineExact) {
  Captured logger = Make("text-exact", LevelInfo());
  // clang-format off
  logger.log->Info("tid-7", "Retrieved %s execution policy: %v", "PowerShell", 42); const int line = __LINE__;
  // clang-format on
  const auto writes = logger.out->Writes();
  ASSERT_EQ(writes.size(), 1u);
  // The timestamp "YYYY/MM/DD HH:MM:SS.ffffff" is 10 + 1 + 8 + 1 + 6 = 26 characters, so
  // substr(26) starts at the blank before the host name. The call and __LINE__ share one source
  // line so the reported location matches it.
  const std::string expected =
      " " + util::Hostname("-") +
      " SCRIPTING-PLUGIN tid-7 logger/logger_test.cpp:" + std::to_string(line) +
      ": INFO   Retrieved PowerShell execution policy: 42\n";
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6})");
  ASSERT_TRUE(std::regex_search(writes[0], stamp)) << writes[0];
  EXPECT_EQ(writes[0].substr(26), expected);
}

// The error code is joined to the format with a blank before the placeholders are filled.
TEST(Logger, ErrorCodeIsJoinedToTheFormatBeforeFilling) {
  Captured logger = Make("error-code", LevelTrace());
  logger.log->Error("", "FailedToGetCurrentUsers", "Failed to get current user session: %s",
                    "no session");
  // A "%" in the code is a placeholder like any other: it takes the first argument.
  logger.log->Fatal("t", "Code%s", "message %s", "A", "B");
  logger.log->Error("", "", "plain");
  const auto writes = logger.out->Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_TRUE(writes[0].ends_with(
      ": ERROR  FailedToGetCurrentUsers Failed to get current user session: no session\n"))
      << writes[0];
  // An empty correlation id leaves a double blank after the service name.
  EXPECT_NE(writes[0].find(" SCRIPTING-PLUGIN  logger/"), std::string::npos) << writes[0];
  // "Code%s" consumes A and "message %s" consumes B, so a placeholder in the code shifts which
  // argument the format gets.
  EXPECT_TRUE(writes[1].ends_with(": FATAL  CodeA message B\n")) << writes[1];
  // An empty code still contributes its separating blank, giving two blanks before "plain".
  EXPECT_TRUE(writes[2].ends_with(": ERROR   plain\n")) << writes[2];
}

TEST(Logger, JsonFormatWritesJsonLines) {
  Captured logger = Make("json-lines", LevelInfo(), "JSON");
  // The message's line feed must appear escaped as \n inside Message, the line itself ends with a
  // real line feed, and the padded correlation id is trimmed.
  logger.log->Warn(" tid ", "hello\n");
  const auto writes = logger.out->Writes();
  ASSERT_EQ(writes.size(), 1u);
  const std::regex shape(
      R"re(^\{"Event":\{"Date":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z","Source":"logger/logger_test\.cpp:\d+:","Type":"WARN","Message":"hello\\n"\},"Host":\{"HostName":"[^"]+"\},"Service":\{"Name":"SCRIPTING-PLUGIN"\},"Resource":\{"CorrelationId":"tid"\}\}\n$)re");
  EXPECT_TRUE(std::regex_match(writes[0], shape)) << writes[0];
}

// Logs on behalf of its caller, as a wrapper would.
[[gnu::noinline]] void WrapperLogs(Log& log) { log.InfoWithLevel("", 1, "via wrapper"); }

// Depth 0 attributes the line to the direct caller. Depth 1, used inside WrapperLogs, skips that
// frame and should name this test's call line. WrapperLogs is kept out of line so that frame
// really exists.
TEST(Logger, WithLevelReportsACallerFurtherOut) {
  Captured logger = Make("with-level", LevelInfo());
  // clang-format off
  logger.log->InfoWithLevel("", 0, "direct"); const int directLine = __LINE__;
  WrapperLogs(*logger.log); const int wrapperLine = __LINE__;
  // clang-format on
  const auto writes = logger.out->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find(" logger/logger_test.cpp:" + std::to_string(directLine) + ": "),
            std::string::npos)
      << writes[0];
  // Either this test's line or, where source lines cannot be resolved, the
  // unknown location; never the wrapper's own line.
  const bool resolved =
      writes[1].find("logger_test.cpp:" + std::to_string(wrapperLine) + ": ") != std::string::npos;
  const bool unknown = writes[1].find(" ????:0: INFO   via wrapper\n") != std::string::npos;
  EXPECT_TRUE(resolved || unknown) << writes[1];
}

TEST(Logger, CreateTwiceKeepsTheFirstLogger) {
  // Fixes the program path, so the file name quoted in the error below is predictable.
  util::SetInvocation("/opt/agent/plugin");
  Captured first = Make("twice", LevelWarn());
  Config again{.Name = "twice"};
  again.Level = LevelTrace();
  again.Dest = DestinationStdout();
  // The second Create hands back the registered logger with an error. Its own level and
  // destination are ignored, so the first logger keeps WARN and its recorder.
  const auto [second, err] = Create(again);
  EXPECT_EQ(second, first.log);
  // The expected file name comes from a fresh Config with the same name, so it follows the
  // invocation path set above.
  EXPECT_EQ(err.Message(), "LoggerAlreadyInitialized for name :: twice and File :: " +
                               Config{.Name = "twice"}.fileName());
  EXPECT_EQ(first.log->Level(), LevelWarn());
  first.log->Warn("", "still mine");
  EXPECT_EQ(first.out->Writes().size(), 1u);
}

TEST(Logger, UpdateChangesWhatEveryHolderSees) {
  Captured holder = Make("updated", LevelInfo());
  holder.log->Debug("", "dropped");
  Config config{.Name = "updated"};
  config.Level = LevelDebug();
  config.Dest = DestinationDiscard();
  // Update reconfigures the registered object itself, so the pointer held since Make sees the new
  // level, as does a fresh lookup.
  const auto [same, err] = Update(config);
  EXPECT_FALSE(err);
  EXPECT_EQ(same, holder.log);
  EXPECT_EQ(holder.log->Level(), LevelDebug());
  EXPECT_EQ(GetViaName("updated")->Level(), LevelDebug());

  // Update of an unknown name creates the logger.
  const auto [created, createErr] = Update(Config{.Name = "updated-new"});
  EXPECT_FALSE(createErr);
  EXPECT_EQ(GetViaName("updated-new"), created);
}

TEST(Logger, GetViaName) {
  util::SetInvocation("/opt/agent/plugin-get");
  // An empty name and the program's base name both resolve to the default logger that Get returns.
  EXPECT_EQ(GetViaName(""), Get());
  EXPECT_EQ(GetViaName("plugin-get"), Get());
  // This name resolves even though no Create for it is made here.
  EXPECT_NE(GetViaName("Discard-Logger"), nullptr);
  EXPECT_EQ(Get()->Level(), LevelInfo());
  // The default logger writes to a file beside the program.
  EXPECT_NE(std::dynamic_pointer_cast<RotatingFile>(Get()->GetWriter()), nullptr);
  // An unknown name throws rather than returning null, and the message quotes the name.
  try {
    GetViaName("nobody");
    FAIL() << "no failure raised";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "logger with Name: nobody does not exist");
  }
}

TEST(Logger, DestinationSelectsTheWriter) {
  // Returns the writer inside the NopCloser that these destinations are wrapped in, or null when
  // the writer is something else, such as a RotatingFile.
  const auto wrapped = [](const LogPtr& log) {
    auto nop = std::dynamic_pointer_cast<NopCloser>(log->GetWriter());
    return nop ? nop->Writer : nullptr;
  };
  // Takes .first and drops the error, which is fine here because every name used with it is new.
  const auto make = [](const std::string& name, Destination destination) {
    Config config{.Name = name};
    config.Dest = std::move(destination);
    return Create(config).first;
  };
  EXPECT_EQ(wrapped(make("dest-stderr", DestinationStderr())), platform::StandardError());
  EXPECT_EQ(wrapped(make("dest-stdout", DestinationStdout())), platform::StandardOutput());
  EXPECT_NE(std::dynamic_pointer_cast<platform::DiscardWriter>(
                wrapped(make("dest-discard", DestinationDiscard()))),
            nullptr);
  // Both order and word must match: order 2 without its word discards.
  EXPECT_NE(std::dynamic_pointer_cast<platform::DiscardWriter>(
                wrapped(make("dest-half", Destination{2, ""}))),
            nullptr);
  // An order outside 1 to 4 becomes FILE.
  EXPECT_NE(std::dynamic_pointer_cast<RotatingFile>(
                make("dest-nine", Destination{9, "\"STDERR\""})->GetWriter()),
            nullptr);
}

// Counts closes, to show that the logger never closes a caller's writer.
class ClosingWriter : public util::WriteCloser {
 public:
  util::Error Write(std::string_view) override { return {}; }
  util::Error Close() override {
    ++closes;
    return {};
  }
  // Incremented by each Close call; the test below expects it to stay at zero.
  int closes = 0;
};

// The caller's writer is replaced twice by SetWriter and once more through Update, and it must
// never be closed along the way.
TEST(Logger, SetWriterNeverClosesTheCallersWriter) {
  Captured logger = Make("set-writer", LevelInfo());
  auto callers = std::make_shared<ClosingWriter>();
  logger.log->SetWriter(callers);
  logger.log->SetWriter(std::make_shared<Recorder>());
  Update(Config{.Name = "set-writer", .Dest = DestinationDiscard()});
  EXPECT_EQ(callers->closes, 0);
}

// Eight threads write 200 lines each through one logger. The recorder must end with 1600 entries,
// each a single complete line, which shows that each line reaches the writer in one Write call.
TEST(Logger, ConcurrentLinesStayWhole) {
  Captured logger = Make("concurrent", LevelInfo());
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger.log->Info("tid", "thread %d line %d end", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto writes = logger.out->Writes();
  ASSERT_EQ(writes.size(), static_cast<std::size_t>(kThreads * kLines));
  // [^\n]+ forbids a line feed before the message, so two lines merged into one entry would not
  // match.
  const std::regex whole(R"(^[^\n]+ INFO   thread \d line \d+ end\n$)");
  for (const std::string& w : writes) ASSERT_TRUE(std::regex_match(w, whole)) << w;
}

// One thread logs without pause while the main thread replaces the writer 200 times, by SetWriter
// and by Update, exercising the swap against concurrent use.
TEST(Logger, WriterCanBeReplacedWhileOthersLog) {
  Captured logger = Make("replaced", LevelInfo());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) logger.log->Info("", "busy");
  });
  for (int i = 0; i < 200; ++i) {
    logger.log->SetWriter(std::make_shared<Recorder>());
    Update(Config{.Name = "replaced", .Dest = DestinationDiscard()});
  }
  stop = true;
  writer.join();
  // The sanitizer build also checks the above for races and use after free.
  auto last = std::make_shared<Recorder>();
  logger.log->SetWriter(last);
  logger.log->Info("", "after");
  // Once the swaps stop, the last writer set receives exactly the next line.
  EXPECT_EQ(last->Writes().size(), 1u);
}

}  // namespace
}  // namespace common::runtime::logger
