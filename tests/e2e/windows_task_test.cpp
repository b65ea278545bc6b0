// Real cmd and cscript tasks through the Windows build under Wine. Every Wine
// start costs seconds, so each test here covers one behaviour thoroughly.
#include <gmock/gmock.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

#include "e2e/harness.h"

namespace e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

class WindowsTaskTest : public PluginTest {
 protected:
  void SetUp() override {
    if (!WindowsBuild()) GTEST_SKIP() << "cmd and cscript tasks run on the Windows build";
    PluginTest::SetUp();
  }

  static tools::TaskSpec Task(std::string executor, std::string body) {
    tools::TaskSpec task;
    task.executionID = "exec-w1";
    task.originID = "origin-w1";
    task.executor = std::move(executor);
    task.body = std::move(body);
    return task;
  }

  // A sample script, with its CR LF line ends.
  static std::string Fixture(const std::string& name) {
    std::ifstream file(FixturesDir() / "windows" / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }

  // The same folder as Wine's Windows programs see it.
  static std::string WindowsPath(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  }

  // A time stamp of the form 2026-12-15T05:35:01.2155896Z, to the second.
  static std::chrono::system_clock::time_point TimeOf(const std::string& stamp) {
    std::tm parts{};
    std::istringstream(stamp) >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
    return std::chrono::system_clock::from_time_t(timegm(&parts));
  }

  void ExpectNoTaskFolderLeft() {
    EXPECT_TRUE(fs::is_directory(ScriptingDir()));
    EXPECT_THAT(TaskFolders(), IsEmpty());
  }
};

TEST_F(WindowsTaskTest, CmdOutputErrorsAndExitStatus) {
  auto answer = RunTask(Task("cmd",
                             "@echo off\r\n"
                             "echo line one\r\n"
                             "echo a  b\r\n"
                             ">&2 echo oops\r\n"
                             "exit /b 3\r\n"));
  EXPECT_EQ(answer.http.status, 200);
  const auto& r = answer.result;
  EXPECT_EQ(r["executionID"], "exec-w1");
  EXPECT_EQ(r["status"], "Failed");
  EXPECT_EQ(r["stdout"], "line one\r\na  b\r\n");
  EXPECT_EQ(r["stderr"], "oops\r\n");
  EXPECT_EQ(r["errorCategory"], "Execution_Completed");
  EXPECT_EQ(r["executedBy"], "System");
  EXPECT_THAT(answer.run.err,
              ::testing::HasSubstr("ErrorOccured Error occured while context done=exit status 3"));
  // Task paths are Windows paths in this build.
  EXPECT_THAT(
      answer.run.err,
      ContainsRegex(R"(path and arg=cmd .*/c \.\.\\tmp\\scripting\\scripts[0-9]{9}\\script\.cmd)"));
  ExpectNoTaskFolderLeft();
}

TEST_F(WindowsTaskTest, CscriptRunsVBScript) {
  auto answer = RunTask(Task("cscript",
                             "Dim who\r\n"
                             "who = \"vbscript\"\r\n"
                             "WScript.Echo \"hello from \" & who\r\n"));
  EXPECT_EQ(answer.result["status"], "Success") << answer.http.body;
  EXPECT_EQ(answer.result["stdout"], "hello from vbscript\r\n");
  EXPECT_EQ(answer.result["stderr"], "");
  ExpectNoTaskFolderLeft();
}

TEST_F(WindowsTaskTest, VersionGateReadsTheScriptEngineVersion) {
  // The name is started as the task spells it; the warning spells it so too.
  auto task = Task("CScript", "WScript.Echo \"ok\"");
  task.executorVersion = 4;
  auto old = RunTask(task);
  EXPECT_EQ(old.result["status"], "Success") << old.http.body;
  EXPECT_THAT(old.result["stdout"].get<std::string>(),
              MatchesRegex(R"(WARNING: this script was tested on CScript 4\.x\. )"
                           R"(The installed version is 5\.[0-9]+\.[0-9]+)"
                           "\r\nok\r\n"));

  task.executorVersion = 5;
  auto same = RunTask(task);
  EXPECT_EQ(same.result["stdout"], "ok\r\n");
  ExpectNoTaskFolderLeft();
}

TEST_F(WindowsTaskTest, TimeoutEndsTheWholeProcessTree) {
  // The script starts a child that ticks into ticks.txt about once a second,
  // then waits far beyond the limit.
  auto answer = RunTask(Task("cmd", Fixture("tree.cmd")), {{"Plugin-Execution-Timeout", "6"}});
  const auto& r = answer.result;
  EXPECT_EQ(r["status"], "Failed");
  EXPECT_EQ(r["stdout"], "started\r\n");
  EXPECT_EQ(r["stderr"], "context deadline exceeded. Task execution ran out of time 6s");
  EXPECT_EQ(r["errorCategory"], "Endpoint_Execution_Timeout");

  const fs::path ticks = work_ / "ticks.txt";
  ASSERT_TRUE(fs::exists(ticks)) << "the child never ran, so this test proves nothing";
  const auto ticked = fs::file_size(ticks);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(fs::file_size(ticks), ticked) << "a process of the task's tree is still running";
  ExpectNoTaskFolderLeft();
}

TEST_F(WindowsTaskTest, BackgroundProcessHoldingOutputDoesNotHoldTheAnswer) {
  // ping inherits the output pipes and holds them for about 20 seconds after
  // the script has ended. Under Wine it also keeps the plugin's own standard
  // error open, so the run as a whole lasts that long whatever the plugin
  // does: the answer's time stamp tells when the result was formed.
  const auto before = std::chrono::system_clock::now();
  auto answer = RunTask(Task("cmd",
                             "@echo off\r\n"
                             "start /b ping -n 20 127.0.0.1\r\n"
                             "echo done\r\n"));
  EXPECT_EQ(answer.result["status"], "Success") << answer.http.body;
  EXPECT_EQ(answer.result["stdout"], "done\r\n");
  const auto formed = TimeOf(answer.result["timestampUTC"].get<std::string>());
  EXPECT_LT(formed - before, std::chrono::seconds(15)) << answer.http.body;
}

TEST_F(WindowsTaskTest, JsonOutputOfAnXmlObjectList) {
  auto task = Task("cmd", Fixture("objects.cmd"));
  task.outputFormatType = "json";
  auto answer = RunTask(task);
  EXPECT_EQ(answer.result["status"], "Success") << answer.http.body;
  EXPECT_EQ(answer.result["stdout"], "");
  EXPECT_EQ(
      answer.result["result"],
      nlohmann::json::parse(R"([{"FreeGB":"42","Name":"disk"},{"FreeGB":"7","Name":"memory"}])"));
}

TEST_F(WindowsTaskTest, PowerShellStandInFoundThroughPathext) {
  // powershell.cmd reports its arguments and the script file's bytes. The
  // execution-policy query asks for powershell.exe, which the stand-in is
  // not: Wine's own stub answers it, with nothing, so the policy is not
  // pinned here.
  auto answer = RunTask(Task("PowerShell", "\xc3\xa9\xf0\x9f\x98\x80"), {},
                        {{"WINEPATH", WindowsPath(FixturesDir() / "windows")}});
  EXPECT_EQ(answer.result["status"], "Success") << answer.http.body;
  EXPECT_THAT(answer.result["stdout"].get<std::string>(),
              MatchesRegex(R"(args: -executionpolicy [A-Za-z]* ?-NonInteractive -file )"
                           R"(\.\.\\tmp\\scripting\\scripts[0-9]{9}\\script\.ps1)"
                           "\r\n"
                           "bytes: FE FF 00 E9 D8 3D DE 00\r\n"));
  ExpectNoTaskFolderLeft();
}

}  // namespace
}  // namespace e2e
