// Requests that fail before any script runs: each gets its error response and
// leaves nothing on disk. These hold for every build.
#include <gmock/gmock.h>

#include "e2e/harness.h"

namespace e2e {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every early failure answers 500 and carries the error text both as the code header and as the
// plain-text body; no task folder may be left behind.
class EarlyFailureTest : public PluginTest {
 protected:
  void ExpectErrorAnswer(const Answer& answer, const std::string& code) {
    EXPECT_EQ(answer.http.status, 500) << answer.run.out;
    EXPECT_EQ(answer.http.Header("Mirovane-Plugin-Error-Code"), code);
    EXPECT_EQ(answer.http.Header("Mirovane-Plugin-Broker-Path"), "/errors");
    EXPECT_EQ(answer.http.Header("Content-Type"), "text/plain");
    EXPECT_EQ(answer.http.body, code);
    EXPECT_THAT(TaskFolders(), IsEmpty());
  }
};

tools::TaskSpec Valid() {
  tools::TaskSpec task;
  task.executionID = "e1";
  task.executor = "cmd";
  task.body = "echo hi";
  return task;
}

TEST_F(EarlyFailureTest, BlankTaskInputEvenWithABody) {
  // A request with no task input at all is rejected with the same code as an empty one.
  auto answer = Send({"/scripting/command", "", false, {}});
  ExpectErrorAnswer(answer, "taskInput is blank");
  // The header is present, so the body is not read.
  tools::RequestSpec request;
  request.headers.emplace_back("Mirovane-Plugin-Task-Input", "");
  request.taskInput = tools::Base64(tools::TaskJSON(Valid()));
  // A valid task in the body does not rescue the empty header.
  request.taskInBody = true;
  ExpectErrorAnswer(Send(request), "taskInput is blank");
  EXPECT_FALSE(fs::exists(ScriptingDir()));
}

TEST_F(EarlyFailureTest, UndecodableInput) {
  // Decoding stops at the "*", which sits at byte index 3 and is not a base64 character.
  ExpectErrorAnswer(Send({"/scripting/command", "e30*", false, {}}),
                    "illegal base64 data at input byte 3");
  auto answer = Send({"/scripting/command", tools::Base64("not json"), false, {}});
  EXPECT_EQ(answer.http.status, 500);
  // Input that does not parse as JSON yields some error code; only its presence is checked.
  EXPECT_FALSE(answer.http.Header("Mirovane-Plugin-Error-Code").empty());
  // The rejection comes before the scripting directory is created.
  EXPECT_FALSE(fs::exists(ScriptingDir()));
  // The task's text is not repeated in the log.
  EXPECT_THAT(answer.run.err, ::testing::Not(::testing::HasSubstr("not json")));
}

TEST_F(EarlyFailureTest, ValidationRules) {
  struct Case {
    std::string name;
    void (*change)(tools::TaskSpec&);
    std::string error;
  } cases[] = {
      {"no execution id", [](tools::TaskSpec& t) { t.executionID = ""; t.body = ""; },
       "executionID is blank"},
      {"empty body", [](tools::TaskSpec& t) { t.body = ""; }, "script is empty"},
      {"lower-case context", [](tools::TaskSpec& t) { t.executionContext = "system"; },
       "invalid execution context"},
      {"specific user", [](tools::TaskSpec& t) { t.executionContext = "Specific User"; },
       "invalid execution context"},
      {"trailing blank",
       [](tools::TaskSpec& t) { t.executionContext = "Current Logged In User "; },
       "invalid execution context"},
      {"unknown interpreter", [](tools::TaskSpec& t) { t.executor = "python"; },
       "interpreter not implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = Valid();
    c.change(task);
    ExpectErrorAnswer(RunTask(task), c.error);
  }
  // No rejected task wrote the execution-details state.
  EXPECT_FALSE(fs::exists(ScriptingDir() / "scripts_execution_details.json"));
}

TEST_F(EarlyFailureTest, WrongFieldTypeMakesTheTaskUnreadable) {
  // sendIdenticalCounter is sent as a string where a number is expected, which makes the whole
  // task unreadable.
  const std::string json =
      R"({"executionID":"e1","script":{"executor":"cmd","body":"echo","sendIdenticalCounter":"2"}})";
  auto answer = Send({"/scripting/command", tools::Base64(json), false, {}});
  EXPECT_EQ(answer.http.status, 500);
  // The error code names the member that failed to bind.
  EXPECT_THAT(answer.http.Header("Mirovane-Plugin-Error-Code"),
              ::testing::HasSubstr("sendIdenticalCounter"));
  EXPECT_THAT(answer.run.err, ::testing::HasSubstr("ErrorUnmarsalTaskMsg unable to unmarshal task input err : "));
}

}  // namespace
}  // namespace e2e
