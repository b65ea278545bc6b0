/*
 * Pins the exact text and JSON forms of a log line and the source-location string that goes into
 * each. ShortenPath keeps the final two path elements. FormatLocation normalises separators,
 * shortens the path and appends the line and a colon. TextLine and JsonLine combine a timestamp,
 * host and service, correlation id, location, level and message. The fixed kStamp has a sub-second
 * part, so the expected strings can carry the fraction exactly.
 */
#include "common/runtime/logger/layout.h"

#include <gtest/gtest.h>

namespace common::runtime::logger {
namespace {

// 2019-02-01 00:00:01 UTC: one second after midnight on the first of a month.
const util::Time kStamp = util::Time::FromUnix(1548979201, 4711000);

// The cut falls at the second separator counted from the end. "a//b" has an empty middle element,
// so the result starts at the second slash.
TEST(ShortenPath, KeepsTheLastTwoElements) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"C:/work/src/listeners/command.cpp", "listeners/command.cpp"},
      {"/work/main/src/main.cpp", "src/main.cpp"},
      {"main.cpp", "main.cpp"},
      {"src/main.cpp", "src/main.cpp"},
      {"/main.cpp", "/main.cpp"},
      // Index 0 is never a cut point, so a rooted two-element path stays whole.
      {"/src/main.cpp", "/src/main.cpp"},
      {"a//b", "/b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenPath(c.path), c.shown) << c.path;
}

TEST(FormatLocation, ShortPathLineAndColon) {
  EXPECT_EQ(FormatLocation("/work/main/src/listeners/command.cpp", 71),
            "listeners/command.cpp:71:");
  // Backslashes are turned into forward slashes before shortening, so Windows paths come out in
  // the same form.
  EXPECT_EQ(FormatLocation("C:\\work\\src\\listeners\\command.cpp", 7), "listeners/command.cpp:7:");
  EXPECT_EQ(FormatLocation("", 12), "????:0:");
}

TEST(TextLine, ExactLayout) {
  const struct {
    const char* tid;
    const LogLevel* level;
    const char* message;
    const char* line;
  } cases[] = {
      {"", &LevelInfo(), "Retrieved policy: RemoteSigned",
       "2019/02/01 00:00:01.004711 desk7 svc  listeners/command.cpp:71: INFO   Retrieved policy: "
       "RemoteSigned\n"},
      {"tid-1", &LevelWarn(), "already ends\n",
       "2019/02/01 00:00:01.004711 desk7 svc tid-1 listeners/command.cpp:71: WARN   already "
       "ends\n"},
      {"tid-1", &LevelError(), "",
       "2019/02/01 00:00:01.004711 desk7 svc tid-1 "
       "listeners/command.cpp:71: ERROR  \n"},
      {"t", &LevelTrace(), "two\n\n",
       "2019/02/01 00:00:01.004711 desk7 svc t listeners/command.cpp:71: TRACE  two\n\n"},
  };
  // 4711000 nanoseconds in kStamp appear as the six-digit fraction .004711. Labels are padded to a
  // fixed width plus a blank, so INFO is followed by three blanks and ERROR by two. An empty
  // correlation id leaves two blanks before the location. A line feed is added only when the
  // message does not already end in one.
  for (const auto& c : cases) {
    EXPECT_EQ(
        TextLine(kStamp, {"desk7", "svc"}, c.tid, "listeners/command.cpp:71:", *c.level, c.message),
        c.line);
  }
}

TEST(JsonLine, ExactShapeWithEmptyMembersLeftOut) {
  JsonService nameOnly{.Name = "svc"};
  EXPECT_EQ(JsonLine(util::Time::FromUnix(1548979201, 0), "desk7", nameOnly, " tid-1 ",
                     "listeners/command.cpp:71:", LevelWarn(), "hello"),
            R"({"Event":{"Date":"2019-02-01T00:00:01Z","Source":"listeners/command.cpp:71:",)"
            R"("Type":"WARN","Message":"hello"},"Host":{"HostName":"desk7"},)"
            R"("Service":{"Name":"svc"},"Resource":{"CorrelationId":"tid-1"}})"
            "\n");

  // Empty records stay as {}; a message's own line feed stays inside the
  // string, and the fraction of the second is trimmed.
  EXPECT_EQ(JsonLine(util::Time::FromUnix(1548979201, 500000000), "", JsonService{}, "",
                     "a/b:1:", LevelInfo(), "<x>&\n"),
            R"({"Event":{"Date":"2019-02-01T00:00:01.5Z","Source":"a/b:1:","Type":"INFO",)"
            R"("Message":"\u003cx\u003e\u0026\n"},"Host":{},"Service":{},"Resource":{}})"
            "\n");
}

// Positional initialisation fills JsonService in declaration order, which the expected string
// shows as the order of the members in the output.
TEST(JsonLine, ServiceMembersInOrder) {
  JsonService full{"n", "v", "o", "b", "c", "bv", "e"};
  const std::string line =
      JsonLine(util::Time::FromUnix(0, 0), "h", full, "", "a/b:1:", LevelError(), "");
  EXPECT_NE(line.find(R"("Service":{"Name":"n","Version":"v","Owner":"o","BuildNumber":"b",)"
                      R"("CommitId":"c","BuildVersion":"bv","Environment":"e"})"),
            std::string::npos)
      << line;
  // An empty message is left out of the event.
  EXPECT_NE(line.find(R"("Type":"ERROR"},)"), std::string::npos) << line;
}

}  // namespace
}  // namespace common::runtime::logger
