/*
 * Tests script preparation. createScriptArguments picks an interpreter record by executor name,
 * creates a private per-task folder under tmp/scripting, and fills in the script path, argument
 * lists and program. Command::writeFile then writes the body in that interpreter's form with fixed
 * permissions. PowerShell bodies become UTF-16 big-endian with a byte order mark, and PowerShell
 * argument lists carry the machine's execution policy. The logged-in-user context puts the folder
 * in the account's home and adds read and execute for group and others.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/platform/account.h"
#include "src/listeners/command.h"
#include "src/listeners/prepare.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;
using listeners::createScriptArguments;
using results_test::readFile;
using taskmodel::tasking::ScriptPluginInputMessage;
using ::testing::ElementsAre;

// Builds a byte string from numbers, each cut to a char, so the expected bytes can be written as
// numbers.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

// Keeps only the permission bits, so special bits do not affect the comparisons.
fs::perms permsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

ScriptPluginInputMessage taskFor(std::string executor, std::string context = "",
                                 std::string body = "echo hi") {
  ScriptPluginInputMessage task;
  task.ExecutionID = "exec-1";
  task.OriginID = "origin-1";
  task.Script.Executor = std::move(executor);
  task.Script.ExecutionContext = std::move(context);
  task.Script.Body = std::move(body);
  return task;
}

// In every case the output starts with FE FF. Each code point follows as one 16-bit unit, high
// byte first, or as two surrogate units above U+FFFF. Each byte that cannot be part of a valid
// sequence, including a cut-off tail, an encoded surrogate and an overlong form, becomes its own
// FF FD unit.
TEST(ToUTF16BEWithBOM, BigEndianUnitsAfterTheMark) {
  struct Case {
    std::string name;
    std::string utf8;
    std::string expected;
  };
  const Case cases[] = {
      {"empty body is the mark alone", "", bytes({0xFE, 0xFF})},
      {"ascii", "a\r\n", bytes({0xFE, 0xFF, 0x00, 'a', 0x00, '\r', 0x00, '\n'})},
      {"two-byte character", "\xC3\xA9", bytes({0xFE, 0xFF, 0x00, 0xE9})},
      {"three-byte character", "\xE2\x82\xAC", bytes({0xFE, 0xFF, 0x20, 0xAC})},
      {"surrogate pair above U+FFFF", "\xF0\x9F\x98\x80",
       bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00})},
      {"invalid byte", "a\xFFz", bytes({0xFE, 0xFF, 0x00, 'a', 0xFF, 0xFD, 0x00, 'z'})},
      {"cut-short sequence, one mark per byte", "\xE2\x82",
       bytes({0xFE, 0xFF, 0xFF, 0xFD, 0xFF, 0xFD})},
      {"encoded surrogate is invalid", "\xED\xA0\x80",
       bytes({0xFE, 0xFF, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0xFD})},
      {"overlong form is invalid", "\xC0\xAF", bytes({0xFE, 0xFF, 0xFF, 0xFD, 0xFF, 0xFD})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listeners::toUTF16BEWithBOM(c.utf8), c.expected) << c.name;
  }
}

TEST(ExecutionPolicy, FallsBackToRemoteSignedWhenPowerShellCannotRun) {
  // Where PowerShell cannot run, the query reports an error together with RemoteSigned; on a
  // machine that has PowerShell, the test skips.
  auto [policy, err] = listeners::getLocalMachineExecutionPolicy();
  if (!err) GTEST_SKIP() << "PowerShell is installed here; policy " << policy;
  EXPECT_EQ(policy, "RemoteSigned");
}

class PrepareTest : public results_test::WorkDirTest {
 protected:
  // The task folder of a prepared record, checked for its name.
  fs::path taskFolderOf(const model::Executor& executor) {
    // Task folder names are "scripts" followed by nine digits; every prepared record is checked
    // for this.
    const fs::path folder = fs::path(executor.ScriptFileName).parent_path();
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("scripts[0-9]{9}")))
        << folder;
    return folder;
  }
};

TEST_F(PrepareTest, UnknownInterpreterCreatesNothing) {
  // An unsupported executor fails before any folder is made, so not even root()/tmp exists.
  auto prepared = createScriptArguments(taskFor("python"));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().Message(), "interpreter not implemented");
  EXPECT_FALSE(fs::exists(root() / "tmp"));
}

// Two preparations get distinct folders in the same scripting folder. The created parents and the
// task folder are all owner-only, and no account is attached without the logged-in-user context.
TEST_F(PrepareTest, CreatesMissingParentsThenOneFolderPerTask) {
  auto first = createScriptArguments(taskFor("cmd"));
  ASSERT_TRUE(first) << first.error().Message();
  auto second = createScriptArguments(taskFor("cmd"));
  ASSERT_TRUE(second) << second.error().Message();

  const fs::path one = taskFolderOf(first->executor);
  const fs::path two = taskFolderOf(second->executor);
  EXPECT_NE(one, two);
  EXPECT_EQ(fs::canonical(one.parent_path()), fs::canonical(scripting()));
  EXPECT_TRUE(fs::is_directory(one));
  EXPECT_TRUE(fs::is_directory(two));
  for (const fs::path& folder : {root() / "tmp", scripting(), one}) {
    EXPECT_EQ(permsOf(folder), fs::perms::owner_all) << folder;
  }
  EXPECT_FALSE(first->account);
}

TEST_F(PrepareTest, CompletesTheRecordOfEachInterpreter) {
  struct Case {
    std::string executor;
    std::string file;
    std::vector<std::string> args;  // "F" stands for the script path
    std::string program;
  };
  const Case cases[] = {
      {"CMD", "script.cmd", {"/c", "F"}, "cmd"},
      {"bash", "script.sh", {"F"}, "bash"},
      {"cscript", "script.vbs", {"/Nologo", "F"}, "cscript"},
  };
  for (const auto& c : cases) {
    auto prepared = createScriptArguments(taskFor(c.executor, "System"));
    ASSERT_TRUE(prepared) << prepared.error().Message();
    const auto& e = prepared->executor;
    const fs::path folder = taskFolderOf(e);
    EXPECT_EQ(e.ScriptFileName, "../tmp/scripting/" + folder.filename().string() + "/" + c.file);
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "F" ? e.ScriptFileName : a);
    EXPECT_EQ(e.ScriptArguments, args) << c.executor;
    EXPECT_TRUE(e.ValidationScriptArguments.empty());
    EXPECT_TRUE(e.OldScriptVersBody.empty());
    EXPECT_EQ(e.AbsolutePath, c.program);
    // The <filedir> placeholder is filled in on the prepared copy, while the table entry itself
    // keeps it.
    EXPECT_EQ(e.ScriptVersBody.find("<filedir>"), std::string::npos);
  }
  // The table itself keeps its templates.
  EXPECT_EQ(model::LookupExecutor("cmd")->ScriptFileName, "<filedir>script.cmd");
}

TEST_F(PrepareTest, PowerShellArgumentListsPerContext) {
  struct Case {
    std::string context;
    std::string policyFlag;
    std::string third;
  };
  // An empty context and System use the lowercase policy flag with -NonInteractive; the
  // logged-in-user context uses -ExecutionPolicy with -NoProfile. The policy comes from the same
  // query the code uses, so the test holds with or without PowerShell.
  const Case cases[] = {
      {"", "-executionpolicy", "-NonInteractive"},
      {"System", "-executionpolicy", "-NonInteractive"},
      {"Current Logged In User", "-ExecutionPolicy", "-NoProfile"},
  };
  auto [policy, policyErr] = listeners::getLocalMachineExecutionPolicy();
  for (const auto& c : cases) {
    auto prepared = createScriptArguments(taskFor("PowerShell", c.context));
    ASSERT_TRUE(prepared) << prepared.error().Message();
    const auto& e = prepared->executor;
    const std::string& f = e.ScriptFileName;
    EXPECT_EQ(fs::path(f).filename(), "script.ps1");
    EXPECT_EQ(e.AbsolutePath, "powershell");
    EXPECT_THAT(e.ScriptArguments, ElementsAre(c.policyFlag, policy, c.third, "-file", f))
        << c.context;
    const std::string check = "$contents = get-content \"" + f +
                              "\"\n        $contents = [string]::Join([Environment]::NewLine, "
                              "$contents)\n        "
                              "[void]$ExecutionContext.InvokeCommand.NewScriptBlock($contents)";
    // The length check ties the fixed text around the path to 168 characters, so the expected
    // template cannot drift unnoticed.
    EXPECT_EQ(check.size(), 168 + f.size());
    EXPECT_THAT(e.ValidationScriptArguments, ElementsAre(c.policyFlag, policy, c.third, check))
        << c.context;
    // OldScriptVersBody is the PowerShell expression that reads the version.
    EXPECT_EQ(e.OldScriptVersBody, "[string]$PSVersionTable.PSVersion");
  }
  if (policyErr) {
    EXPECT_EQ(policy, "RemoteSigned");
  }
}

TEST_F(PrepareTest, WritesEachBodyInItsInterpretersForm) {
  struct Case {
    std::string executor;
    std::string body;
    std::string expected;
  };
  // PowerShell bodies, in either spelling, are written as UTF-16BE with the mark. cmd and bash
  // bodies are written byte for byte, CR LF and invalid UTF-8 included.
  const Case cases[] = {
      {"PowerShell", "\xC3\xA9", bytes({0xFE, 0xFF, 0x00, 0xE9})},
      {"powershell", "\xF0\x9F\x98\x80", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00})},
      {"cmd", "@echo off\r\necho \xC3\xA9\r\n", "@echo off\r\necho \xC3\xA9\r\n"},
      {"bash", "echo a\xFF\n", "echo a\xFF\n"},
  };
  listeners::Command command;
  command.logger = common::runtime::logger::Get();
  for (const auto& c : cases) {
    const auto task = taskFor(c.executor, "System", c.body);
    auto prepared = createScriptArguments(task);
    ASSERT_TRUE(prepared) << prepared.error().Message();
    // writeFile returns the record in use, with the same script path, and in the System context
    // the file gets mode 0644.
    auto [inUse, err] = command.writeFile(task, prepared->executor);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(inUse.ScriptFileName, prepared->executor.ScriptFileName);
    EXPECT_EQ(readFile(inUse.ScriptFileName), c.expected) << c.executor;
    EXPECT_EQ(permsOf(inUse.ScriptFileName), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read)
        << c.executor;
  }
}

TEST_F(PrepareTest, WriteIntoAMissingFolderFails) {
  listeners::Command command;
  command.logger = common::runtime::logger::Get();
  model::Executor executor;
  executor.ScriptFileName = (root() / "gone" / "script.cmd").string();
  auto [inUse, err] = command.writeFile(taskFor("cmd"), executor);
  ASSERT_TRUE(err);
  // writeFile does not create a missing folder; the error starts with "open " and the full path.
  EXPECT_THAT(err.Message(), ::testing::StartsWith("open " + executor.ScriptFileName + ": "));
}

// Uses the real home folder of the account running the tests, and removes
// what it created there.
TEST_F(PrepareTest, BashForTheLoggedInUserUsesTheHomeFolderAndExecutableBits) {
  // Skips where the current account cannot be resolved. hadTmp and hadScripting record what
  // already existed, so cleanup removes only what this test created.
  auto account = common::platform::CurrentAccount();
  if (!account) GTEST_SKIP() << account.error().Message();
  const fs::path home(account->home);
  const fs::path tmp = home / "tmp";
  const bool hadTmp = fs::exists(tmp);
  const bool hadScripting = fs::exists(tmp / "scripting");

  const auto task = taskFor("Bash", "Current Logged In User", "echo hi\n");
  auto prepared = createScriptArguments(task);
  ASSERT_TRUE(prepared) << prepared.error().Message();
  const fs::path folder = taskFolderOf(prepared->executor);
  // In the logged-in-user context the task folder sits under the account's home in tmp/scripting,
  // and the account comes back with the record.
  EXPECT_EQ(folder.parent_path(), tmp / "scripting");
  ASSERT_TRUE(prepared->account);
  EXPECT_EQ(prepared->account->home, account->home);

  listeners::Command command;
  command.logger = common::runtime::logger::Get();
  auto [inUse, err] = command.writeFile(task, prepared->executor);
  EXPECT_FALSE(err) << err.Message();
  // The folder and the script become 0755, and so does the scripting folder when this test created
  // it.
  const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
  EXPECT_EQ(permsOf(folder), shared);
  EXPECT_EQ(permsOf(inUse.ScriptFileName), shared);
  if (!hadScripting) {
    EXPECT_EQ(permsOf(tmp / "scripting"), shared);
  }

  // Cleanup collects errors in ec so that a failed removal does not end the test. The parents are
  // removed only if they did not exist before.
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!hadScripting) fs::remove(tmp / "scripting", ec);
  if (!hadTmp) fs::remove(tmp, ec);
}

}  // namespace
