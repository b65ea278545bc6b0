/*
 * Checks versionComparison and oldVersionComparison. These write an executor's version script into
 * its script file, run it, and compare the major version it prints with the task's
 * ExecutorVersion. A printed major version above the tested one gives a warning that names the
 * interpreter as the task spells it; an equal or lower one gives no warning. A tested version of
 * zero skips the check. Unparsable output, any stderr, a non-zero exit, a start failure or a write
 * failure fails the check with category Execution_Error.
 */
#include <gtest/gtest.h>

#include "tests/unit/runner/support.h"

namespace listeners::testing {
namespace {

class VersionGate : public RunnerTest {
 protected:
  // A bash record whose version script is `versionScript`; the task spells
  // the interpreter "Bash" to show that the message keeps its spelling.
  model::Executor WithVersionScript(const std::string& versionScript) {
    // Removes the file that Bash wrote, so tests can see whether the check writes the script file
    // itself.
    model::Executor executor = Bash("");
    fs::remove(executor.ScriptFileName);
    executor.ScriptVersBody = versionScript;
    task_.Script.Executor = "Bash";
    return executor;
  }
};

TEST_F(VersionGate, NoTestedVersionRunsNothing) {
  const auto executor = WithVersionScript("touch " + Path("ran").string());
  // Zero means there is no tested version: nothing is written or run.
  task_.Script.ExecutorVersion = 0;
  const VersionCheck check = versionComparison(task_, executor);
  EXPECT_FALSE(check.Failed());
  EXPECT_EQ(check.stdoutText + check.stderrText + check.versionMessage + check.category, "");
  EXPECT_FALSE(fs::exists(executor.ScriptFileName));
  EXPECT_FALSE(fs::exists(Path("ran")));
}

TEST_F(VersionGate, ComparesMajorVersions) {
  struct Case {
    std::string output;  // what the version script prints
    std::int64_t tested;
    bool warns;
  };
  // For example, "10.0.19045.3803" against a tested 6 warns, because major 10 is above 6. The
  // warning ends with the raw output, line ending included.
  const Case cases[] = {
      {"5.0.17\n", 4, true},   // newer installed
      {"5.0.17\n", 5, false},  // same
      {"5.0.17\n", 7, false},  // older installed
      {"10.0.19045.3803\r\n", 6, true},
      {"+5.1\n", 4, true},  // a sign is part of the number
      {"+5.1\n", 5, false},
      {"-3.1\n", -5, true},  // negative tested versions still check
      {"-3.1\n", -3, false},
      {"0.1\n", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " tested " + std::to_string(c.tested));
    task_.Script.ExecutorVersion = c.tested;
    const auto executor = WithVersionScript("printf '%s' '" + c.output + "'");
    const VersionCheck check = versionComparison(task_, executor);
    EXPECT_FALSE(check.Failed()) << check.err.Message() << check.stderrText;
    EXPECT_EQ(check.stdoutText, c.output);
    // The version script file is written with permissions 0644.
    EXPECT_EQ(fs::status(executor.ScriptFileName).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(check.category, "");
    if (c.warns) {
      EXPECT_EQ(check.versionMessage, "WARNING: this script was tested on Bash " +
                                          std::to_string(c.tested) +
                                          ".x. The installed version is " + c.output);
    } else {
      EXPECT_EQ(check.versionMessage, "");
    }
  }
}

TEST_F(VersionGate, UnusableAnswersFailTheCheck) {
  struct Case {
    std::string script;
    std::string err;  // "" when only standard error fails it
    std::string stderrText;
  };
  // The first four cases fail with the fetch error: a bare number with no dot, a leading space, a
  // letter prefix, and empty output.
  const Case cases[] = {
      {"printf '5\\n'", "could not fetch version while script execution", ""},
      {"printf ' 5.1\\n'", "could not fetch version while script execution", ""},
      {"printf 'v5.1\\n'", "could not fetch version while script execution", ""},
      {"printf ''", "could not fetch version while script execution", ""},
      {"printf '5.1\\n'; echo careful >&2", "", "careful\n"},
      {"printf '5.1\\n'; exit 2", "exit status 2", ""},
  };
  task_.Script.ExecutorVersion = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const VersionCheck check = versionComparison(task_, WithVersionScript(c.script));
    EXPECT_TRUE(check.Failed());
    // Stderr alone fails the check with an empty err, while a non-zero exit reports its status as
    // err.
    EXPECT_EQ(check.err.Message(), c.err);
    EXPECT_EQ(check.stderrText, c.stderrText);
    EXPECT_EQ(check.versionMessage, "");
    EXPECT_EQ(check.category, "Execution_Error");
  }
}

TEST_F(VersionGate, OldCheckRunsTheOldVersionScript) {
  auto executor = WithVersionScript("printf '5\\n'");
  executor.OldScriptVersBody = "printf '5.1.19041.1\\r\\n'";
  task_.Script.ExecutorVersion = 4;
  // The new version script prints "5" with no dot and fails. The old body prints a parsable
  // version and passes, with a warning against the tested 4.
  EXPECT_TRUE(versionComparison(task_, executor).Failed());
  const VersionCheck check = oldVersionComparison(task_, executor);
  EXPECT_FALSE(check.Failed());
  EXPECT_EQ(check.versionMessage,
            "WARNING: this script was tested on Bash 4.x. The installed version is "
            "5.1.19041.1\r\n");
}

TEST_F(VersionGate, ReplacesTheScriptFileByteForByte) {
  auto executor = WithVersionScript("printf '5.1\\n'");
  // Fills the file with longer content first. After the check the file holds only the version
  // script, so it was truncated rather than written over in place.
  WriteFile(executor.ScriptFileName, std::string(4096, '#') + "\nexit 9\n");
  task_.Script.ExecutorVersion = 5;
  EXPECT_FALSE(versionComparison(task_, executor).Failed());
  EXPECT_EQ(ReadFile(executor.ScriptFileName), "printf '5.1\\n'");
}

TEST_F(VersionGate, StartAndWriteFailuresAreErrors) {
  task_.Script.ExecutorVersion = 5;

  auto missing = WithVersionScript("printf '5.1\\n'");
  missing.AbsolutePath = "no-such-interpreter-7f3a";
  const VersionCheck notStarted = versionComparison(task_, missing);
  EXPECT_NE(notStarted.err.Message().find("no-such-interpreter-7f3a"), std::string::npos)
      << notStarted.err.Message();
  EXPECT_EQ(notStarted.category, "Execution_Error");

  auto unwritable = WithVersionScript("printf '5.1\\n'");
  // A path inside a folder that does not exist cannot be written, so nothing runs and both outputs
  // stay empty.
  unwritable.ScriptFileName = (Path("no-folder") / "script.sh").string();
  const VersionCheck notWritten = versionComparison(task_, unwritable);
  EXPECT_TRUE(notWritten.err);
  EXPECT_EQ(notWritten.stdoutText + notWritten.stderrText, "");
  EXPECT_EQ(notWritten.category, "Execution_Error");
}

}  // namespace
}  // namespace listeners::testing
