/*
 * Tests the start-path helpers and the host name lookup. SetInvocation stores its argument for
 * ProcessName and InvocationPath, so each call replaces the previous value and later checks read
 * the last one set.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/platform/host.h"
#include "common/runtime/util/util.h"

namespace common::runtime::util {
namespace {

TEST(Invocation, SplitsTheStartPath) {
  // A name without a directory gives ".", and one directly under the root gives "/". Repeated
  // separators before the name are dropped, so "dir//plugin" gives "dir".
  const struct {
    const char* argv0;
    const char* name;
    const char* path;
  } cases[] = {
      {"/opt/agent/plugins/scripting-plugin", "scripting-plugin", "/opt/agent/plugins"},
      {"plugins/plugin.exe", "plugin.exe", "plugins"},
      {"plugin.exe", "plugin.exe", "."},
      {"./plugin", "plugin", "."},
      {"/plugin", "plugin", "/"},
      {"dir//plugin", "plugin", "dir"},
  };
  for (const auto& c : cases) {
    SetInvocation(c.argv0);
    EXPECT_EQ(ProcessName(), c.name) << c.argv0;
    EXPECT_EQ(InvocationPath(), c.path) << c.argv0;
  }
  // Backslashes separate folders only where the system says so.
  SetInvocation("C:\\agent\\plugin.exe");
  if (common::platform::PathSeparators().find('\\') != std::string_view::npos) {
    EXPECT_EQ(ProcessName(), "plugin.exe");
    EXPECT_EQ(InvocationPath(), "C:\\agent");
  } else {
    EXPECT_EQ(ProcessName(), "C:\\agent\\plugin.exe");
    EXPECT_EQ(InvocationPath(), ".");
  }
}

TEST(Hostname, ReportsTheSystemNameAndKeepsIt) {
  auto system = common::platform::HostName();
  ASSERT_TRUE(system.has_value()) << system.error().Message();
  ASSERT_FALSE(system->empty());
  // Whatever argument is passed, the result here equals the system's own name.
  EXPECT_EQ(Hostname("-"), *system);
  EXPECT_EQ(Hostname("other"), *system);
}

}  // namespace
}  // namespace common::runtime::util
