// Running a task as the logged-in user: real processes started as the
// account "nobody", with the session source faked. Needs root.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/listeners/executor_user.h"
#include "unit/runner/support.h"
#include "unit/sessions/fake_sessions.h"

namespace listeners::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Appended to the stderr of a response when no session qualifies, as the expected stderr in
// NobodyLoggedInStartsNothing shows.
constexpr const char* kNoUser = "No user was logged in during task execution";

// Prints who runs it, then the owner and mode of its folder, of itself and of
// a file it creates, then its folder.
constexpr const char* kWhoAmI =
    "id -un\n"
    "here=\"$(dirname \"$0\")\"\n"
    "touch \"$here/marker\"\n"
    "stat -c '%U %a' \"$here\" \"$0\"\n"
    "stat -c '%U' \"$here/marker\"\n"
    "echo \"$here\"\n";

// Fixture that runs real scripts through FindLoggedInUserAndExecuteScript with a FakeSessions
// source whose tokens carry the ids of the account nobody, so the processes really start as that
// user.
class UserRunTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // GTEST_SKIP in SetUp ends the test before its body runs, so no body ever sees a half-set
    // identity.
    if (::geteuid() != 0) GTEST_SKIP() << "starting processes as another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account named nobody";
    // Because identity.uid is nonzero here, FakeSessions gives every token this uid rather than
    // the session id.
    fake_.identity.uid = nobody->pw_uid;
    fake_.identity.gid = nobody->pw_gid;
    fake_.identity.groups = {static_cast<unsigned>(nobody->pw_gid)};
    // The response echoes this context back as executionContext, which the tests below check.
    task_.Script.ExecutionContext = "Current Logged In User";
  }

  // The task folder and script as preparation leaves them: owned by us,
  // open to read for everyone.
  model::Executor Prepared(const fs::path& base, const std::string& fileName,
                           const std::string& body) {
    // Builds the folder and script under the given base, both at mode 0755, so other accounts may
    // read and traverse them.
    const fs::path folder = base / "scripts000000001";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    WriteFile(folder / fileName, body);
    fs::permissions(folder / fileName, fs::perms(0755));
    model::Executor executor;
    executor.ScriptFileName = (folder / fileName).string();
    // The script path is also the first argument, matching the bash row of the executors list.
    executor.ScriptArguments = {executor.ScriptFileName};
    executor.AbsolutePath = "bash";
    return executor;
  }

  // Wraps the call with a 30 second limit, the current time and the fake source. Any error fails
  // the test, and a missing response or body yields an empty json value.
  json Run(const model::Executor& executor, const std::string& versionMessage = "") {
    auto [response, err] =
        FindLoggedInUserAndExecuteScript(command_, task_, executor, std::chrono::seconds(30),
                                         versionMessage, Time::Now(), std::nullopt, fake_);
    EXPECT_FALSE(err) << err.Message();
    if (!response || !response->Body) return json();
    return json::parse(*response->Body);
  }

  // Splits on newlines. A trailing newline adds no empty line, so kWhoAmI yields exactly five
  // lines.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  FakeSessions fake_;
};

TEST_F(UserRunTest, OutOfReachTaskFolderRunsFromAPrivateFolderOfTheUser) {
  fake_.Add(7, WtsConnectstateClass::WTSActive, "nobody");
  // dir_ is ours alone (0700): the user cannot pass through it.
  const model::Executor executor = Prepared(dir_, "script.sh", kWhoAmI);

  // The task folder sits inside dir_, which is 0700, so the user cannot reach it and the run must
  // use a copy under the temp directory.
  const json result = Run(executor);
  EXPECT_EQ(result["stderr"], "");
  EXPECT_EQ(result["status"], "Success");
  EXPECT_EQ(result["executedBy"], "nobody");
  EXPECT_EQ(result["executionContext"], "Current Logged In User");
  EXPECT_EQ(result["errorCategory"], "Execution_Completed");
  const auto lines = Lines(result["stdout"].get<std::string>());
  ASSERT_EQ(lines.size(), 5u) << result["stdout"];
  EXPECT_EQ(lines[0], "nobody");
  // lines[1] and lines[2] are stat of the folder in use and of the script. lines[3] is the owner
  // of the marker the script just created there.
  EXPECT_EQ(lines[1], "nobody 700") << "the folder is the user's alone";
  EXPECT_EQ(lines[2], "nobody 700") << "the bash script is the user's alone";
  EXPECT_EQ(lines[3], "nobody");
  const fs::path used = lines[4];
  // The private copy sits directly inside the temp directory and has a name starting with scripts.
  EXPECT_EQ(used.parent_path(), fs::canonical(fs::temp_directory_path()));
  EXPECT_THAT(used.filename().string(), ::testing::StartsWith("scripts"));

  EXPECT_FALSE(fs::exists(used)) << "the private folder is removed after the run";
  EXPECT_EQ(fake_.open, 0) << "the user's token is released";
  // The original is left to the handler's clean-up, closed to everyone else.
  EXPECT_EQ(fs::status(fs::path(executor.ScriptFileName).parent_path()).permissions(),
            fs::perms(0700));
  // The process state must follow " , " on a line, and never appear as "DEBUG  process state=".
  EXPECT_THAT(Log(), HasSubstr("command context details: "));
  EXPECT_THAT(Log(), HasSubstr(" , process state="));
  EXPECT_THAT(Log(), Not(HasSubstr("DEBUG  process state=")));
}

TEST_F(UserRunTest, ReachableTaskFolderIsHandedToTheUserInPlace) {
  fake_.Add(7, WtsConnectstateClass::WTSActive, "nobody");
  // Opening dir_ to 0755 lets nobody reach the task folder, so no private copy is made.
  fs::permissions(dir_, fs::perms(0755));
  const model::Executor executor = Prepared(dir_, "script.sh", kWhoAmI);

  const json result = Run(executor);
  EXPECT_EQ(result["stderr"], "");
  const auto lines = Lines(result["stdout"].get<std::string>());
  ASSERT_EQ(lines.size(), 5u) << result["stdout"];
  EXPECT_EQ(lines[0], "nobody");
  // Even in place, the folder and script are handed to the user at mode 700.
  EXPECT_EQ(lines[1], "nobody 700");
  EXPECT_EQ(lines[2], "nobody 700");
  // The script ran from the original task folder.
  EXPECT_EQ(lines[4], fs::path(executor.ScriptFileName).parent_path().string());
}

TEST_F(UserRunTest, ValidationRunsAsTheUserAndItsOutputIsLeftOut) {
  FixturePath path;
  ::setenv("POWERSHELL_STANDIN_VALIDATION_OUTPUT", "checked", 1);
  // Validation is turned on. The exact stdout expected below never holds "checked", the value put
  // in the environment above.
  cfg_.ValidateScriptBody = true;
  // The first body runs and prints the user. The second fails to parse, so stdout is empty and
  // stderr names ParseException, yet the category stays Execution_Completed.
  const struct {
    const char* body;
    const char* stdoutText;
    const char* stderrHas;
  } cases[] = {
      {"id -un", "nobody\n", ""},
      {"echo (", "", "ParseException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case starts from a fresh fake with the same identity, so sessions, open counts and
    // token maps do not carry over from the previous case.
    FakeSessions fresh;
    fresh.identity = fake_.identity;
    fake_ = fresh;
    fake_.Add(7, WtsConnectstateClass::WTSActive, "nobody");
    // Removes the previous case's folder, which the run may have handed to nobody, before Prepared
    // writes the new script.
    fs::remove_all(dir_ / "scripts000000001");
    model::Executor executor = Prepared(dir_, "script.ps1", c.body);
    executor.AbsolutePath = "powershell";
    // Replaces the bash arguments with the PowerShell ones for this context, and adds separate
    // validation arguments.
    executor.ScriptArguments =
        getPowershellScriptArgs(task_.Script.ExecutionContext, executor.ScriptFileName);
    executor.ValidationScriptArguments =
        getPowershellValidationArgs(task_.Script.ExecutionContext, executor.ScriptFileName);

    const json result = Run(executor);
    EXPECT_EQ(result["stdout"], c.stdoutText);
    EXPECT_THAT(result["stderr"].get<std::string>(), HasSubstr(c.stderrHas));
    EXPECT_EQ(result["errorCategory"], "Execution_Completed");
  }
  ::unsetenv("POWERSHELL_STANDIN_VALIDATION_OUTPUT");
}

TEST_F(UserRunTest, NobodyLoggedInStartsNothing) {
  // Session 0 and a disconnected session are never chosen, so no user is found even though both
  // sessions name one.
  fake_.Add(0, WtsConnectstateClass::WTSActive, "SYSTEM");
  fake_.Add(3, WtsConnectstateClass::WTSDisconnected, "nobody");
  const model::Executor executor = Prepared(dir_, "script.sh", "touch \"$0.ran\"\n");

  // The version message given to Run becomes the stdout of the failed response, unchanged.
  const json result = Run(executor, "version warning\n");
  EXPECT_EQ(result["stdout"], "version warning\n");
  EXPECT_EQ(result["stderr"], std::string("Failed to get current active user session: No active "
                                          "sessions found. ") +
                                  kNoUser);
  EXPECT_EQ(result["status"], "Failed");
  // Nothing ran, so executedBy is empty while status is Failed and errorCategory is still
  // Execution_Completed.
  EXPECT_EQ(result["executedBy"], "");
  EXPECT_EQ(result["executionContext"], "Current Logged In User");
  EXPECT_EQ(result["errorCategory"], "Execution_Completed");
  // The script would have created this file if it had run.
  EXPECT_FALSE(fs::exists(executor.ScriptFileName + ".ran"));
  EXPECT_THAT(Log(), HasSubstr("Failed to get current user session token for executionID: exec-1"));
}

TEST_F(UserRunTest, SessionsThatCannotBeListedFailTheRequest) {
  // A listing failure comes back as the error of the call itself, with the same message, and no
  // script runs.
  fake_.enumerateError = Error::New("failed to call native WTSEnumerateSessionsW: returnCode - 0");
  const model::Executor executor = Prepared(dir_, "script.sh", "touch \"$0.ran\"\n");
  auto [response, err] = FindLoggedInUserAndExecuteScript(
      command_, task_, executor, std::chrono::seconds(30), "", Time::Now(), std::nullopt, fake_);
  EXPECT_EQ(err.Message(), fake_.enumerateError.Message());
  EXPECT_FALSE(fs::exists(executor.ScriptFileName + ".ran"));
}

}  // namespace
}  // namespace listeners::testing
