/*
 * Tests Recover, which runs a task and turns any exception it throws into one call of the handler
 * with the task id and an Error. The message is the given name, "-Recovered:", the exception text
 * ("unknown failure" for a non-standard exception), the marker " Stack Trace :: " and a stack
 * text. A missing or failing handler must not let anything escape.
 */
#include "common/exec/with/recover.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/runtime/logger/logger.h"

namespace common::exec::with {
namespace {

using runtime::util::Error;

struct Call {
  std::string tid;
  std::string message;
};

TEST(Recover, TaskThatReturnsNeverCallsTheHandler) {
  bool ran = false;
  std::vector<Call> calls;
  Recover(
      "scriting-plugin-runCommand", "tid-1", [&] { ran = true; },
      [&](const std::string& tid, const Error& err) {
        calls.push_back({tid, err.Message()});
      });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(calls.empty());
}

TEST(Recover, FailureReachesTheHandlerAsAnError) {
  // The out-of-range row only checks the prefix, since that exception's text comes from the
  // standard library.
  const struct {
    std::function<void()> task;
    const char* prefix;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); },
       "scriting-plugin-runCommand-Recovered:boom Stack Trace :: "},
      {[] { throw 42; }, "scriting-plugin-runCommand-Recovered:unknown failure Stack Trace :: "},
      {[] { std::vector<int>().at(3); }, "scriting-plugin-runCommand-Recovered:"},
  };
  for (const auto& c : cases) {
    std::vector<Call> calls;
    Recover("scriting-plugin-runCommand", "tid-2", c.task,
            [&](const std::string& tid, const Error& err) {
              calls.push_back({tid, err.Message()});
            });
    ASSERT_EQ(calls.size(), 1u) << c.prefix;
    EXPECT_EQ(calls[0].tid, "tid-2");
    EXPECT_TRUE(calls[0].message.starts_with(c.prefix)) << calls[0].message;
    // The stack text follows the marker.
    EXPECT_GT(calls[0].message.size(), calls[0].message.find(" Stack Trace :: ") + 16)
        << calls[0].message;
  }
}

TEST(Recover, FailuresOfTheHandlerOrWithoutOneAreContainedAndSilent) {
  // The facility creates its own logger at its first failure; it stays
  // silent, whatever it logs.
  Recover(
      "probe", "", [] { throw std::runtime_error("first"); }, nullptr);
  auto own = runtime::logger::GetViaName("ExecuteWith");
  EXPECT_EQ(own->Level(), runtime::logger::LevelOff());
  auto sink = std::make_shared<runtime::util::StringWriter>();
  // The sink is attached only now, so the two calls below are what must leave it empty.
  own->SetWriter(sink);

  int handlerCalls = 0;
  EXPECT_NO_THROW(Recover(
      "bad-handler", "t", [] { throw std::runtime_error("boom"); },
      [&](const std::string&, const Error&) {
        ++handlerCalls;
        throw std::logic_error("handler broke");
      }));
  // One call shows the handler is not invoked again for its own exception.
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_NO_THROW(Recover(
      "no-handler", "t", [] { throw std::runtime_error("boom"); }, nullptr));
  EXPECT_EQ(sink->Data(), "");
}

}  // namespace
}  // namespace common::exec::with
