// Real bash tasks through the Linux build.
#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "e2e/harness.h"
#include "support/proc.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Each test runs a real bash task through the plugin and checks both the HTTP answer and what is
// left on disk.
class BashTaskTest : public PluginTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so PluginTest::SetUp is never reached on Windows builds.
    if (WindowsBuild()) GTEST_SKIP() << "bash tasks run on the Linux build";
    PluginTest::SetUp();
  }

  // Every task carries the same ids, which the assertions on answer members and log lines such as
  // "executionID=exec-42" depend on.
  static tools::TaskSpec Task(std::string body) {
    tools::TaskSpec task;
    task.executionID = "exec-42";
    task.originID = "origin-7";
    task.executor = "bash";
    task.body = std::move(body);
    return task;
  }

  // After a run, the scripting directory must still exist while TaskFolders reports nothing inside
  // it.
  void ExpectNoTaskFolderLeft() {
    EXPECT_TRUE(fs::is_directory(ScriptingDir()));
    EXPECT_THAT(TaskFolders(), IsEmpty());
  }
};

// Process ids whose command line contains `needle`.
std::vector<int> ProcessesWith(const std::string& needle) {
  std::vector<int> found;
  // Only names made entirely of digits under /proc are processes. Their cmdline separates
  // arguments with NUL bytes, which are turned into spaces so a needle like "sleep 3171" can match
  // across two arguments.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = testsupport::ReadProcFile(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(BashTaskTest, OutputErrorsAndHeaders) {
  auto answer = RunTask(Task("echo out; echo err >&2"), {{"X-Request-Id", "tx-1"}});
  EXPECT_EQ(answer.http.status, 200);
  EXPECT_EQ(answer.http.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.http.Header("Content-Type"), "text/json");
  EXPECT_EQ(answer.http.Header("Mirovane-Plugin-Broker-Path"), "/scripting/data");
  EXPECT_EQ(answer.http.Header("Mirovane-Plugin-Persist-Data"), "true");
  EXPECT_EQ(answer.http.Header("X-Request-Id"), "tx-1");
  const auto& r = answer.result;
  EXPECT_EQ(r["executionID"], "exec-42");
  EXPECT_EQ(r["originID"], "origin-7");
  // Output on stderr makes the status Failed even though the script exits 0; errorCategory stays
  // Execution_Completed.
  EXPECT_EQ(r["status"], "Failed");
  EXPECT_EQ(r["stdout"], "out\n");
  EXPECT_EQ(r["stderr"], "err\n");
  EXPECT_EQ(r["result"], "");
  EXPECT_EQ(r["errorCategory"], "Execution_Completed");
  EXPECT_EQ(r["executionContext"], "System");
  EXPECT_EQ(r["executedBy"], "System");
  // All ten members, in their order.
  EXPECT_THAT(
      answer.http.body,
      ::testing::MatchesRegex(
          R"(\{"executionID":.*,"originID":.*,"status":.*,"stdout":.*,"stderr":.*,"result":.*,"timestampUTC":"[0-9T:.Z-]+","errorCategory":.*,"executionContext":.*,"executedBy":"System"\})"));
  ExpectNoTaskFolderLeft();
}

TEST_F(BashTaskTest, NonZeroExitWithoutErrorOutputIsASuccess) {
  auto answer = RunTask(Task("echo hi; exit 3"));
  // Exit status 3 on its own still counts as Success; only the plugin's log records it.
  EXPECT_EQ(answer.result["status"], "Success");
  EXPECT_EQ(answer.result["stdout"], "hi\n");
  EXPECT_EQ(answer.result["stderr"], "");
  EXPECT_EQ(answer.result["errorCategory"], "Execution_Completed");
  EXPECT_THAT(answer.run.err,
              HasSubstr("ErrorOccured Error occured while context done=exit status 3"));
}

TEST_F(BashTaskTest, TaskInTheBodyAndUtf8Output) {
  tools::RequestSpec request;
  // The task JSON is base64-encoded and sent in the request body instead of a header.
  request.taskInput = tools::Base64(tools::TaskJSON(Task("printf 'caf\\xc3\\xa9 <&>'")));
  request.taskInBody = true;
  auto answer = Send(request);
  EXPECT_EQ(answer.result["stdout"], "café <&>");
  EXPECT_THAT(answer.http.body, HasSubstr(R"("stdout":"café \u003c\u0026\u003e")"));
}

// Megabytes of output with characters to escape and invalid bytes: the
// answer carries every byte, escaped as for a small output.
TEST_F(BashTaskTest, LargeOutputComesBackWhole) {
  // 39 bytes a line, 100000 lines: "\t" and "<" escaped, \xff replaced.
  auto answer = RunTask(
      Task("for i in $(seq 100000); do printf '\\t<\\xe2\\x82\\xac \\xff %030d\\n' $i; done"));
  EXPECT_EQ(answer.result["status"], "Success");
  const std::string out = answer.result["stdout"].get<std::string>();
  // Each 39-byte line grows by 2 when the single \xff byte becomes the 3-byte U+FFFD: 39 - 1 + 3 =
  // 41, so 100000 lines make 4100000 bytes.
  ASSERT_EQ(out.size(), 100000u * 41) << answer.http.body.substr(0, 300);
  char line[64];
  std::snprintf(line, sizeof line, "\t<\xe2\x82\xac \xef\xbf\xbd %030d\n", 77777);
  EXPECT_EQ(out.substr(77776u * 41, 41), line);
  // In the body, € stays as raw UTF-8, while the tab, < and the replacement character are escaped.
  EXPECT_THAT(answer.http.body, HasSubstr(R"(\t\u003c€ \ufffd 000000000000000000000000077777\n)"));
  ExpectNoTaskFolderLeft();
}

TEST_F(BashTaskTest, TimeLimitFromHeaderAndFromConfiguration) {
  // The configured 2s applies when there is no header or the header is not a number; a numeric
  // header, in seconds, overrides it.
  config_["scriptTimeout"] = "2s";
  WriteConfig();
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string limitText;
  } cases[] = {{{}, "2s"},
               {{{"Plugin-Execution-Timeout", "1"}}, "1s"},
               {{{"Plugin-Execution-Timeout", "abc"}}, "2s"}};
  for (const auto& c : cases) {
    // sleep 30 outlasts every limit, and output written before the limit is still returned.
    auto answer = RunTask(Task("echo before; sleep 30; echo after"), c.headers);
    const auto& r = answer.result;
    EXPECT_EQ(r["status"], "Failed");
    EXPECT_EQ(r["stdout"], "before\n");
    EXPECT_EQ(r["stderr"],
              "context deadline exceeded. Task execution ran out of time " + c.limitText);
    EXPECT_EQ(r["errorCategory"], "Endpoint_Execution_Timeout");
    // Finishing under 15 s shows the 30-second sleep was cut short.
    EXPECT_LT(answer.run.elapsed.count(), 15000);
    ExpectNoTaskFolderLeft();
  }
}

TEST_F(BashTaskTest, TimeoutEndsTheWholeProcessTree) {
  // Two background sleeps and a wait; afterwards ProcessesWith looks for them by their command
  // line.
  auto answer = RunTask(Task("sleep 3171 & sleep 3171 & echo started; wait"),
                        {{"Plugin-Execution-Timeout", "2"}});
  EXPECT_EQ(answer.result["errorCategory"], "Endpoint_Execution_Timeout");
  EXPECT_EQ(answer.result["stdout"], "started\n");
  // Give the kernel a moment to reap what was killed.
  for (int i = 0; i < 50 && !ProcessesWith("sleep 3171").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(ProcessesWith("sleep 3171"), IsEmpty());
}

TEST_F(BashTaskTest, BackgroundProcessHoldingOutputDoesNotHoldTheAnswer) {
  // The background sleep shares the script's output, yet the answer must arrive once the script
  // ends; the 60 s limit keeps a timeout from explaining a quick return.
  auto answer = RunTask(Task("sleep 3172 & echo done"), {{"Plugin-Execution-Timeout", "60"}});
  EXPECT_EQ(answer.result["status"], "Success");
  EXPECT_EQ(answer.result["stdout"], "done\n");
  EXPECT_EQ(answer.result["errorCategory"], "Execution_Completed");
  // Under 10 s, far below both the sleep and the limit.
  EXPECT_LT(answer.run.elapsed.count(), 10000);
  const auto left = ProcessesWith("sleep 3172");
  // The plugin leaves this process running, so the test kills it itself.
  EXPECT_EQ(left.size(), 1u) << "the script's background process keeps running";
  for (int pid : left) kill(pid, SIGKILL);
}

TEST_F(BashTaskTest, WaitTimeInThePastRunsNothing) {
  auto task = Task("touch \"$0.ran\"; echo ran");
  // A past wait time with an offset; stderr must show it in UTC (+0000) along with how far ahead
  // the clock is.
  task.waitTime = "2019-03-07T09:10:00+02:00";
  auto answer = RunTask(task);
  const auto& r = answer.result;
  EXPECT_EQ(r["status"], "Failed");
  // Nothing ran, so stdout is empty.
  EXPECT_EQ(r["stdout"], "");
  EXPECT_THAT(r["stderr"].get<std::string>(),
              StartsWith("OutOfScheduleOccured: . OutOfSchedule at "));
  EXPECT_THAT(r["stderr"].get<std::string>(), HasSubstr(" +0000 UTC, currently ahead by "));
  EXPECT_EQ(r["errorCategory"], "Out_Of_Schedule");
  EXPECT_THAT(answer.run.err, HasSubstr("WaitTime exceeded for the executionID=exec-42"));
  ExpectNoTaskFolderLeft();
}

TEST_F(BashTaskTest, WaitTimeInTheFutureRuns) {
  auto task = Task("echo ran");
  // A wait time far in the future does not hold the run back.
  task.waitTime = "2999-01-01T00:00:00Z";
  EXPECT_EQ(RunTask(task).result["stdout"], "ran\n");
}

TEST_F(BashTaskTest, VersionGateComparesTheMajorVersion) {
  // Takes the part of BASH_VERSION before "(": "5.2.21(1)-release" gives "5.2.21", and stoi then
  // yields 5.
  auto probe = RunTask(Task("echo $BASH_VERSION | awk -F\\( '{print $1}'"));
  const std::string installed = probe.result["stdout"];
  ASSERT_FALSE(installed.empty());
  const int major = std::stoi(installed);
  struct Case {
    int version;
    bool warned;
  } cases[] = {{major - 1, true}, {major, false}, {major + 2, false}, {-1, true}};
  for (const auto& c : cases) {
    auto task = Task("echo ok");
    task.executorVersion = c.version;
    auto answer = RunTask(task);
    const std::string warning = "WARNING: this script was tested on bash " +
                                std::to_string(c.version) + ".x. The installed version is " +
                                installed;
    // `installed` still ends with the newline awk printed, so the warning takes its own line
    // before "ok".
    EXPECT_EQ(answer.result["stdout"], c.warned ? warning + "ok\n" : "ok\n") << c.version;
    EXPECT_EQ(answer.result["status"], "Success");
  }
}

TEST_F(BashTaskTest, JsonOutputOfAnXmlObjectList) {
  std::ifstream sample(FixturesDir() / "samples" / "objects.sh");
  auto task = Task(std::string((std::istreambuf_iterator<char>(sample)), {}));
  // Only the exact lower-case "json" converts; the XML printed on stdout moves into result and
  // stdout is emptied.
  task.outputFormatType = "json";
  auto answer = RunTask(task);
  EXPECT_EQ(answer.result["stdout"], "");
  EXPECT_EQ(
      answer.result["result"],
      nlohmann::json::parse(R"([{"FreeGB":"42","Name":"disk"},{"FreeGB":"7","Name":"memory"}])"));
  // The body carries result as a raw array, not as a quoted string.
  EXPECT_THAT(
      answer.http.body,
      HasSubstr(R"("result":[{"FreeGB":"42","Name":"disk"},{"FreeGB":"7","Name":"memory"}])"));
  // Any other format leaves the text alone.
  task.outputFormatType = "JSON";
  answer = RunTask(task);
  EXPECT_THAT(answer.result["stdout"].get<std::string>(), HasSubstr("<Objects>"));
  // With no conversion, result is written as the empty string.
  EXPECT_EQ(answer.result["result"], "");
}

TEST_F(BashTaskTest, IdenticalOutputIsSuppressedInCycles) {
  auto task = Task("echo same");
  // With send 2 and suppress 1, identical output is sent twice and then suppressed once,
  // repeatedly, so six runs give SS-SS-.
  task.sendIdenticalCounter = 2;
  task.suppressIdenticalCounter = 1;
  std::string decisions;
  for (int i = 0; i < 6; ++i) {
    auto answer = RunTask(task);
    EXPECT_EQ(answer.result["status"], "Success");
    decisions += answer.result["stdout"] == "same\n" ? 'S' : '-';
  }
  EXPECT_EQ(decisions, "SS-SS-");
  // The hash of an origin's last output is kept in this file between runs.
  std::ifstream state(ScriptingDir() / "scripts_execution_details.json");
  std::string text((std::istreambuf_iterator<char>(state)), {});
  EXPECT_THAT(text,
              StartsWith("[\n  {\n    \"OriginID\": \"origin-7\",\n    \"HashOfOutput\": \""));
}

TEST_F(BashTaskTest, MissingInterpreterIsAFailedRun) {
  auto task = Task("WScript.Echo 1");
  task.executor = "cscript";
  // A narrowed PATH leaves cscript unfound; the spawn failure becomes a Failed run, not an error
  // response.
  auto answer = RunTask(task, {}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(answer.result["status"], "Failed");
  EXPECT_EQ(answer.result["errorCategory"], "Execution_Completed");
  EXPECT_THAT(answer.result["stderr"].get<std::string>(),
              HasSubstr("exec: \"cscript\": executable file not found in $PATH"));
  ExpectNoTaskFolderLeft();
}

TEST_F(BashTaskTest, ValidationRunWithTheStandInPowerShell) {
  // With validateScriptBody the body is checked before it runs; the fixtures' bin directory comes
  // first on PATH, so its PowerShell is the one found.
  config_["validateScriptBody"] = true;
  WriteConfig();
  const std::string path = (FixturesDir() / "bin").string() + ":" + std::getenv("PATH");
  // The stand-in parses and runs its scripts as bash.
  auto task = Task("echo fine");
  task.executor = "PowerShell";
  auto good = RunTask(task, {}, {{"PATH", path}});
  EXPECT_EQ(good.result["status"], "Success") << good.http.body;
  EXPECT_THAT(good.result["stdout"].get<std::string>(), HasSubstr("fine"));

  task.body = "echo broken; if then";
  auto bad = RunTask(task, {}, {{"PATH", path}});
  EXPECT_EQ(bad.result["status"], "Failed");
  EXPECT_EQ(bad.result["errorCategory"], "Execution_Completed");
  // A failed check means the script never ran, so its echo is absent.
  EXPECT_THAT(bad.result["stdout"].get<std::string>(), ::testing::Not(HasSubstr("broken")));
  ExpectNoTaskFolderLeft();
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The tool the README tells people to use finds the plugin beside it.
TEST(RunTaskTool, RunsASampleAndPrintsTheResult) {
  if (WindowsBuild()) GTEST_SKIP() << "the tool drives the Linux build here";
  tools::RunOptions options;
  // The tool takes a script path and an output format and prints the HTTP answer and the result.
  options.command = {RUN_TASK_BINARY, (FixturesDir() / "samples" / "objects.sh").string(),
                     "--format", "json"};
  const auto run = tools::RunProcess(options);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("HTTP/1.1 200 OK"));
  // The tool prints each member name padded to a fixed column.
  EXPECT_THAT(run.out, ::testing::HasSubstr("status            Success"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("\"Name\": \"memory\""));
}

}  // namespace
}  // namespace e2e
