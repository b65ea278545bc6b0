/*
 * Checks the executor table behind LookupExecutor: four rows reached only by exact lower-case
 * names, each handed out as an independent copy, and their rendering as a record. Rows keep the
 * <filedir> prefix in file names and arguments, and start with no absolute path and no validation
 * arguments.
 */
#include "src/model/executorsList.h"

#include <gtest/gtest.h>

namespace model {
namespace {

using Args = std::vector<std::string>;

// The length check pins the escapes. The cmd body's C++ literal holds \n and \", which are one
// byte each, so 66 counts the real bytes.
TEST(ExecutorsList, RowsAreExact) {
  struct Case {
    const char* name;
    const char* file;
    Args args;
    std::string vers;
    std::size_t versLength;
    std::string oldVers;
  };
  const Case cases[] = {
      {"powershell",
       "<filedir>script.ps1",
       {},
       "[string]$PSVersionTable.PSVersion.Major",
       39,
       "[string]$PSVersionTable.PSVersion"},
      {"cmd",
       "<filedir>script.cmd",
       {"/c", "<filedir>script.cmd"},
       "@echo off\nfor /f \"tokens=4 delims=[] \" %%i in ('ver') do @echo %%i",
       66,
       ""},
      {"bash",
       "<filedir>script.sh",
       {"<filedir>script.sh"},
       "echo $BASH_VERSION | awk -F\\( '{print $1}'",
       42,
       ""},
      {"cscript",
       "<filedir>script.vbs",
       {"/Nologo", "<filedir>script.vbs"},
       "WScript.Echo(ScriptEngineMajorVersion & \".\" & ScriptEngineMinorVersion & \".\" & "
       "ScriptEngineBuildVersion)",
       104,
       ""},
  };
  for (const auto& c : cases) {
    auto e = LookupExecutor(c.name);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->ScriptFileName, c.file);
    EXPECT_EQ(e->ScriptArguments, c.args);
    EXPECT_EQ(e->ScriptVersBody, c.vers);
    EXPECT_EQ(e->ScriptVersBody.size(), c.versLength) << c.name;
    EXPECT_EQ(e->OldScriptVersBody, c.oldVers);
    EXPECT_TRUE(e->ValidationScriptArguments.empty());
    EXPECT_EQ(e->AbsolutePath, "");
  }
  // The old PowerShell version body is 33 bytes; the other three rows have an empty
  // OldScriptVersBody.
  EXPECT_EQ(LookupExecutor("powershell")->OldScriptVersBody.size(), 33u);
}

TEST(ExecutorsList, OnlyTheFourLowerCaseNames) {
  // Lookup is case-sensitive and does not trim, so "CMD" and "bash " both fail.
  for (const char* name : {"PowerShell", "CMD", "pwsh", "vbscript", "sh", "", "bash "}) {
    EXPECT_FALSE(LookupExecutor(name)) << name;
  }
}

// Changes to one lookup's result leave the table untouched for the next lookup.
TEST(ExecutorsList, LookupsAreIndependentCopies) {
  auto first = LookupExecutor("powershell");
  first->ScriptFileName = "C:\\tmp\\scripts1\\script.ps1";
  first->ScriptArguments.push_back("-File");
  first->ValidationScriptArguments.push_back("-NoProfile");
  first->AbsolutePath = "powershell";
  auto second = LookupExecutor("powershell");
  EXPECT_EQ(second->ScriptFileName, "<filedir>script.ps1");
  EXPECT_TRUE(second->ScriptArguments.empty());
  EXPECT_TRUE(second->ValidationScriptArguments.empty());
  EXPECT_EQ(second->AbsolutePath, "");
}

// "%+v" prints each field with its name in order, an empty string as nothing and a vector in
// brackets.
TEST(ExecutorsList, FormatsAsRecord) {
  auto e = LookupExecutor("bash");
  EXPECT_EQ(common::runtime::util::Format("%+v", *e),
            "{ScriptFileName:<filedir>script.sh ScriptArguments:[<filedir>script.sh] "
            "ScriptVersBody:echo $BASH_VERSION | awk -F\\( '{print $1}' OldScriptVersBody: "
            "ValidationScriptArguments:[] AbsolutePath:}");
}

}  // namespace
}  // namespace model
