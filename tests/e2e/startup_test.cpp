// Start-up, configuration and the dispatcher's own answers, through the real
// binary.
#include <gmock/gmock.h>

#include <regex>

#include "e2e/harness.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exact bytes written when no request arrives before the request timeout; X-Request-Id is
// empty because no request was read.
constexpr const char* kTimeoutResponse =
    "HTTP/1.1 500 Internal Server Error\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain\r\n"
    "Mirovane-Plugin-Broker-Path: /errors\r\n"
    "Mirovane-Plugin-Error-Code: ErrRequestNotReceive\r\n"
    "X-Request-Id: \r\n"
    "\r\n"
    "ErrRequestNotReceive";

using StartupTest = PluginTest;

TEST_F(StartupTest, VersionWritesOneRecordWithoutReadingInput) {
  // Standard input stays open: the command must not wait for it.
  auto run = Run("", {"Version"}, /*closeInput=*/false);
  // A harness timeout would mean the command waited on the open input, so it is checked before the
  // output.
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  // The record has no trailing newline.
  EXPECT_NE(run.out.back(), '\n');
  // The name may carry .exe on the Windows build; the SHA must be 40 lowercase hex digits and the
  // compile time a UTC stamp.
  const std::regex shape(
      R"(\{"name":"scripting-plugin(\.exe)?","file_version":"1\.0\.1131\.0","product_version":"1\.0\.1131",)"
      R"("lastModifiedOn":"0001-01-01T00:00:00Z","build_sha":"[0-9a-f]{40}",)"
      R"("compiled_on":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","running_since":"[^"]+"\})");
  EXPECT_TRUE(std::regex_match(run.out, shape)) << run.out;
}

TEST_F(StartupTest, HelpAndVersionFlagsNeedNoConfiguration) {
  // With the file gone, success shows these flags never read the configuration.
  fs::remove(work_ / "scripting_agent_plugin_cfg.json");
  for (const std::string flag : {"-h", "--help", "help", "h"}) {
    auto run = Run("", {flag}, false);
    EXPECT_EQ(run.exitCode, 0) << flag;
    EXPECT_THAT(run.out, HasSubstr("Version")) << flag;
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Error while reading config"))) << flag;
  }
  for (const std::string flag : {"--version", "-v"}) {
    auto run = Run("", {flag}, false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(scripting-plugin(\.exe)? version 1\.0\.1131\n)")))
        << run.out;
  }
}

TEST_F(StartupTest, UnknownFlagShowsUsageAndLogsTheError) {
  auto run = Run("", {"--no-such-flag"}, false);
  // Even an unknown flag exits with 0; the error goes to the log and the usage text to standard
  // output.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, HasSubstr("flag provided but not defined: --no-such-flag"));
  EXPECT_THAT(run.out, HasSubstr("Version"));
  EXPECT_THAT(run.err, HasSubstr("ERROR  flag provided but not defined: --no-such-flag Unable to process Request"));
}

TEST_F(StartupTest, MissingConfigurationIsReportedOnStandardOutput) {
  // Lowercase "version" is read as a file name, not as the Version command.
  for (const std::string name : {"missing.json", "version"}) {
    auto run = Run("", {name}, false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out, StartsWith("Error while reading config: open " + name + ": "));
    // The operating system's error text differs on the Windows build, so the full line is checked
    // on Linux only.
    if (!WindowsBuild()) {
      EXPECT_EQ(run.out, "Error while reading config: open " + name + ": no such file or directory");
    }
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("HTTP/1.1")));
    EXPECT_THAT(run.err, HasSubstr("Unable to process Request"));
  }
}

TEST_F(StartupTest, ConfigurationWithWrongTypeIsRefused) {
  // A number where a duration string is expected.
  config_["requestTimeout"] = 5;
  WriteConfig();
  auto run = Run("", {}, false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, StartsWith("Error while reading config: "));
  EXPECT_THAT(run.out, HasSubstr("requestTimeout"));
}

TEST_F(StartupTest, SilentInputGetsTheTimeoutAnswer) {
  // Keys in another letter case are accepted.
  config_.erase("requestTimeout");
  // With one second, the bounds below show the answer came from the timer: at least 900 ms, yet
  // well before the harness limit.
  config_["REQUESTTIMEOUT"] = "1s";
  WriteConfig();
  auto run = Run("", {}, /*closeInput=*/false);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kTimeoutResponse);
  EXPECT_GE(run.elapsed.count(), 900);
  EXPECT_LT(run.elapsed.count(), 15000);
}

TEST_F(StartupTest, InvalidRequestTimeoutFallsBackToFiveSeconds) {
  // An unparsable duration; the lower bound of 4500 ms shows the five-second fallback was used.
  config_["requestTimeout"] = "ten";
  WriteConfig();
  auto run = Run("", {}, false);
  EXPECT_EQ(run.out, kTimeoutResponse);
  EXPECT_GE(run.elapsed.count(), 4500);
  EXPECT_THAT(run.err, HasSubstr("failed to parse timeout: ten, error: time: invalid duration \"ten\""));
}

TEST_F(StartupTest, UnknownPathGetsNotFound) {
  // A trailing slash, another letter case and another path all get 404, so the path must match
  // exactly and case-sensitively.
  for (const std::string path : {"/scripting/command/", "/Scripting/command", "/other"}) {
    tools::RequestSpec request;
    request.path = path;
    // Fixed valid task input, so only the path decides the answer.
    request.taskInput = "e30=";
    auto answer = Send(request);
    EXPECT_EQ(answer.run.out,
              "HTTP/1.1 404 Not Found\r\n"
              "Connection: close\r\n"
              "Content-Type: text/plain\r\n"
              "Mirovane-Plugin-Broker-Path: /errors\r\n"
              "Mirovane-Plugin-Error-Code: ErrInvalidPluginPath\r\n"
              "X-Request-Id: \r\n"
              "\r\n"
              "ErrInvalidPluginPath")
        << path;
    EXPECT_THAT(answer.run.err, HasSubstr("VALIDATION_ERROR failed to execute a script, status: 404"));
  }
}

TEST_F(StartupTest, CommandPathWithoutLeadingSlashMatchesNothing) {
  // Without the leading slash, no request path equals the configured one.
  config_["pluginPath"]["command"] = "scripting/command";
  WriteConfig();
  tools::RequestSpec request;
  request.taskInput = "e30=";
  auto answer = Send(request);
  EXPECT_EQ(answer.http.status, 404);
}

TEST_F(StartupTest, GarbageGetsOneListenerErrorAndNoSecondAnswer) {
  // The length is given so all 15 bytes, including the 0xff, are kept; the three inputs are
  // non-text bytes, a bare method and a header line without a colon.
  const std::string inputs[] = {std::string("\x01\x02\xff garbage\r\n\r\n", 15),
                                "GET\r\n\r\n", "POST /scripting/command HTTP/1.1\r\nBad Header\r\n\r\n"};
  for (const auto& input : inputs) {
    // A timer far beyond a slow start (seconds under Wine on a busy machine),
    // so that an answer at once and one at the timer are told apart.
    config_["requestTimeout"] = "10s";
    WriteConfig();
    auto run = Run(input, {}, /*closeInput=*/false);
    auto http = tools::ParseResponse(run.out);
    ASSERT_TRUE(http) << run.out;
    EXPECT_EQ(http->status, 500);
    EXPECT_EQ(http->Header("Mirovane-Plugin-Error-Code"), "ErrScriptingMsgListener");
    EXPECT_EQ(http->Header("Content-Type"), "text/plain");
    EXPECT_THAT(http->body, StartsWith("ErrScriptingMsgListener\n"));
    // Exactly one response, written at once rather than after the timer.
    EXPECT_EQ(run.out.find("HTTP/1.1", 1), std::string::npos);
    // Below 9000 ms against a 10-second timer shows the listener error was written at once.
    EXPECT_LT(run.elapsed.count(), 9000);
    EXPECT_THAT(run.err, HasSubstr("ErrorReceiveRequest err : "));
  }
}

TEST_F(StartupTest, LogLinesFollowTheTextLayout) {
  tools::RequestSpec request;
  request.path = "/elsewhere";
  request.taskInput = "e30=";
  auto answer = Send(request);
  const std::regex line(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \S+ SCRIPTING-PLUGIN (\S*) \S+:\d+: (TRACE |DEBUG |INFO  |WARN  |ERROR |FATAL ).*)");
  std::istringstream lines(answer.run.err);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ++count;
  }
  // At least two lines, so an empty standard error cannot pass the loop above.
  EXPECT_GE(count, 2);
  EXPECT_THAT(answer.run.err, HasSubstr(" ERROR  ErrorexecuteRequest err : ErrInvalidPluginPath for request : 0x"));
}

TEST_F(StartupTest, LevelFromConfigurationFiltersLines) {
  config_["logLevel"] = "error";
  // A zero timeout still yields the timeout answer.
  config_["requestTimeout"] = "0";
  WriteConfig();
  auto run = Run("", {}, false);
  EXPECT_EQ(run.out, kTimeoutResponse);
  EXPECT_THAT(run.err, HasSubstr(" ERROR  COMMUNICATION_ERROR failed to execute a script, status: 500, error: ErrRequestNotReceive"));
  // With logLevel error, the debug and info lines the default level shows are dropped.
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("DEBUG")));
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("INFO")));
}

}  // namespace
}  // namespace e2e
