/*
 * Checks how arguments are quoted for a Windows-style command line so that they split back into
 * the same words. An argument is left alone unless it is empty or holds a blank or tab; a line
 * feed alone does not trigger quoting. Quotes are escaped with a backslash, and backslashes are
 * doubled only where they precede a quote, including the closing quote that quoting adds.
 * BuildCommandLine quotes the program and each argument this way and joins them with single
 * blanks.
 */
#include "common/platform/cmdline.h"

#include <gtest/gtest.h>

namespace common::platform {
namespace {

TEST(QuoteArgument, FollowsTheCRuntimeRules) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"-File", "-File"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(x"y)", R"(x\"y)"},
      {R"(C:\dir\file.ps1)", R"(C:\dir\file.ps1)"},
      {R"(C:\with space\)", R"("C:\with space\\")"},
      {R"(C:\dir\\)", R"(C:\dir\\)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {"line1\nline2", "line1\nline2"},
      {"line1\r\nline 2", "\"line1\r\nline 2\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteArgument(c.arg), c.quoted) << "argument: " << c.arg;
  }
}

TEST(BuildCommandLine, QuotesProgramAndArgumentsJoinedByBlanks) {
  // An empty argument still appears as "" so it keeps its place among the words.
  EXPECT_EQ(BuildCommandLine("powershell", {"-File", R"(..\tmp\scripting\s 1\script.ps1)", ""}),
            R"(powershell -File "..\tmp\scripting\s 1\script.ps1" "")");
  EXPECT_EQ(BuildCommandLine(R"(C:\Program Files\x.exe)", {}), R"("C:\Program Files\x.exe")");
}

}  // namespace
}  // namespace common::platform
