/*
 * Checks how the logger configuration reads level and destination words from JSON text, writes
 * them back, and fills in defaults for members left empty. Level and destination parsing accept a
 * quoted word in any case. Anything unquoted, padded inside the quotes or unknown falls back to
 * INFO or FILE. Config accessors return defaults for zero or empty members. The name-derived
 * members depend on the path set through util::SetInvocation, so the order of SetInvocation calls
 * and Config construction matters in the name test.
 */
#include "common/runtime/logger/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/runtime/util/util.h"

namespace common::runtime::logger {
namespace {

// Blanks around the quotes are accepted, as in " TRACE ", but blanks inside them, as in " warn ",
// are not. Bare words, numbers, null and empty input all give INFO.
TEST(LevelFromJSON, ReadsTheWordInAnyCaseAndNothingElse) {
  const struct {
    const char* raw;
    const LogLevel* level;
  } cases[] = {
      {R"("debug")", &LevelDebug()}, {R"("Debug")", &LevelDebug()}, {R"( "TRACE" )", &LevelTrace()},
      {R"("off")", &LevelOff()},     {R"("fatal")", &LevelFatal()}, {R"("error")", &LevelError()},
      {R"("warn")", &LevelWarn()},   {R"(" warn ")", &LevelInfo()}, {"50", &LevelInfo()},
      {"null", &LevelInfo()},        {"warn", &LevelInfo()},        {"", &LevelInfo()},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelFromJSON(c.raw), *c.level) << c.raw;
}

TEST(DestinationFromJSON, ReadsTheWordOrFallsBackToFile) {
  EXPECT_EQ(DestinationFromJSON(R"("stderr")"), DestinationStderr());
  EXPECT_EQ(DestinationFromJSON(R"("Discard")"), DestinationDiscard());
  EXPECT_EQ(DestinationFromJSON(R"("STDOUT")"), DestinationStdout());
  EXPECT_EQ(DestinationFromJSON(R"("console")"), DestinationFile());
  EXPECT_EQ(DestinationFromJSON("2"), DestinationFile());
}

TEST(JSONForms, RoundTrip) {
  for (const LogLevel* level : {&LevelOff(), &LevelFatal(), &LevelError(), &LevelWarn(),
                                &LevelInfo(), &LevelDebug(), &LevelTrace()}) {
    EXPECT_EQ(LevelFromJSON(LevelToJSON(*level)), *level) << level->name;
  }
  EXPECT_EQ(LevelToJSON(LevelDebug()), R"("DEBUG")");
  // A default-constructed LogLevel serialises to a form that reads back as INFO, the same fallback
  // as for an unparseable word.
  EXPECT_EQ(LevelFromJSON(LevelToJSON(LogLevel{})), LevelInfo());
  EXPECT_EQ(DestinationToJSON(DestinationStderr()), R"("STDERR")");
}

TEST(Config, DefaultsForEmptyMembers) {
  Config config;
  EXPECT_EQ(config.maxSize(), 20);
  EXPECT_EQ(config.maxAge(), 30);
  EXPECT_EQ(config.maxBackups(), 5);
  EXPECT_EQ(config.filler(), "-");
  EXPECT_EQ(config.logLevel(), LevelInfo());
  // The default call depth is one frame larger when Format is exactly "JSON".
  EXPECT_EQ(config.callDepth(), 5);
  config.Format = "JSON";
  EXPECT_EQ(config.callDepth(), 6);
  config.Format = "json";  // only the exact word selects JSON lines
  EXPECT_EQ(config.callDepth(), 5);

  Config set{.MaxSize = 50, .MaxAge = 1, .MaxBackups = 1, .Filler = "x", .CallDepth = 3};
  set.Level = LevelOff();
  EXPECT_EQ(set.maxSize(), 50);
  EXPECT_EQ(set.maxAge(), 1);
  EXPECT_EQ(set.maxBackups(), 1);
  EXPECT_EQ(set.filler(), "x");
  EXPECT_EQ(set.logLevel(), LevelOff());
  EXPECT_EQ(set.callDepth(), 3);
}

TEST(Config, NamesDefaultToTheProcessAndAreKept) {
  // Name, service name and file name all derive from this path: the base name becomes the name,
  // and the log file sits in the same folder with .log appended.
  util::SetInvocation("/opt/agent/plugin.exe");
  namespace fs = std::filesystem;

  Config own;
  EXPECT_EQ(own.name(), "plugin.exe");
  EXPECT_EQ(own.serviceName(), "plugin.exe");
  EXPECT_EQ(fs::path(own.fileName()), fs::path("/opt/agent/plugin.exe.log"));

  Config other{.Name = "Execute With"};
  // A custom Name loses its blank and is joined to the program file name with a hyphen, giving
  // plugin.exe-ExecuteWith.log.
  EXPECT_EQ(fs::path(other.fileName()), fs::path("/opt/agent/plugin.exe-ExecuteWith.log"));

  // Computed once: a later change of the start path does not move the file.
  util::SetInvocation("/elsewhere/other");
  EXPECT_EQ(own.Name, "plugin.exe");
  EXPECT_EQ(fs::path(own.fileName()), fs::path("/opt/agent/plugin.exe.log"));

  // A bare program name with no folder yields a relative file name. With no extension to keep,
  // .log is simply appended.
  util::SetInvocation("plugin");
  Config local;
  EXPECT_EQ(local.fileName(), "plugin.log");
}

}  // namespace
}  // namespace common::runtime::logger
