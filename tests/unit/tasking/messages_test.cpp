/*
 * Tests the task messages. ReadScriptPluginInputMessage binds an input message from JSON,
 * WriteScriptPluginReturnMessage writes the reply, Format renders both as records, and
 * TaskInstanceStatus converts between numbers, text and JSON. Reading follows the shared binding
 * rules: keys match without case, unknown members are skipped, and null or absent members keep
 * their defaults.
 */
#include <gtest/gtest.h>

#include "taskmodel/tasking/scriptPlugin.h"
#include "taskmodel/tasking/taskStatus.h"

namespace taskmodel::tasking {
namespace {

using common::runtime::util::Format;
using common::runtime::util::JsonValue;
using common::runtime::util::Time;

// Key case is free at every level, from ORIGINID down to EXECUTOR.
TEST(ReadInputMessage, FillsMembersWhateverTheKeyCase) {
  auto m = ReadScriptPluginInputMessage(R"({
      "ExecutionId":"e1","ORIGINID":"o1","unknown":[1,{"x":null}],
      "Script":{"EXECUTOR":"PowerShell","executorVersion":5,"expectedExecutionTimeSec":30,
                "body":"Get-Date\r\n","outputFormatType":"json","SendIdenticalCounter":2,
                "suppressIdenticalCounter":3,"waitTime":"2019-03-07T09:10:00+02:00",
                "executionContext":"System"}})");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->ExecutionID, "e1");
  EXPECT_EQ(m->OriginID, "o1");
  const ScriptPluginScript& s = m->Script;
  EXPECT_EQ(s.Executor, "PowerShell");
  EXPECT_EQ(s.ExecutorVersion, 5);
  EXPECT_EQ(s.ExpectedExecutionTimeSec, 30);
  EXPECT_EQ(s.Body, "Get-Date\r\n");
  EXPECT_EQ(s.OutputFormatType, "json");
  EXPECT_EQ(s.SendIdenticalCounter, 2);
  EXPECT_EQ(s.SuppressIdenticalCounter, 3);
  EXPECT_EQ(s.ExecutionContext, "System");
  // 09:10 at +02:00 is 07:10 UTC, and it is kept in UTC.
  EXPECT_EQ(s.WaitTime, Time::FromUnix(1551942600, 0));
  // The offset is dropped on read, so the stored time reports zero seconds from UTC.
  EXPECT_EQ(s.WaitTime.OffsetSeconds(), 0);
}

TEST(ReadInputMessage, AbsentAndNullMembersStayEmpty) {
  for (const char* json :
       {R"({"executionID":"e"})", R"({"executionID":"e","originID":null,"script":null})",
        R"({"executionID":"e","script":{"waitTime":null,"body":null}})"}) {
    auto m = ReadScriptPluginInputMessage(json);
    ASSERT_TRUE(m) << json;
    EXPECT_EQ(m->ExecutionID, "e");
    EXPECT_EQ(m->OriginID, "");
    EXPECT_EQ(m->Script.Body, "");
    EXPECT_EQ(m->Script.SendIdenticalCounter, 0);
    EXPECT_TRUE(m->Script.WaitTime.IsZero());
  }
}

// Errors carry the dotted path and type names prefixed with tasking. A zoneless waitTime, a second
// document and empty input each fail with whatever message.
TEST(ReadInputMessage, UnreadableMessages) {
  struct Case {
    const char* json;
    const char* error;  // empty: any error
  };
  const Case cases[] = {
      {R"({"script":{"sendIdenticalCounter":"2"}})",
       "json: cannot unmarshal string into field script.sendIdenticalCounter of type int64"},
      {R"({"script":{"executorVersion":1.5}})",
       "json: cannot unmarshal number 1.5 into field script.executorVersion of type int64"},
      {R"({"executionID":7})",
       "json: cannot unmarshal number into field executionID of type string"},
      {R"({"script":"body"})",
       "json: cannot unmarshal string into field script of type tasking.ScriptPluginScript"},
      {R"([])", "json: cannot unmarshal array into value of type tasking.ScriptPluginInputMessage"},
      {R"({"script":{"waitTime":"2019-03-07 09:10:00"}})", ""},
      {R"({"script":{"waitTime":"2019-03-07T09:10:00"}})", ""},
      {R"({"executionID":"e"} {})", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto m = ReadScriptPluginInputMessage(c.json);
    ASSERT_FALSE(m) << c.json;
    // An empty expected message accepts any error.
    if (*c.error != '\0') {
      EXPECT_EQ(m.error().Message(), c.error);
    }
  }
}

TEST(WriteReturnMessage, AllTenMembersInOrder) {
  ScriptPluginReturnMessage m;
  m.ExecutionID = "e1";
  m.OriginID = "o1";
  m.Status = "Success";
  m.Stdout = "a<b>&c\n\"q\"";
  m.Stderr = "";
  // The +7200 offset is dropped on write, and a whole second gets no fraction, with Z as the zone.
  m.TimestampUTC = Time::FromUnix(1551942600, 0, 7200);  // a whole second, shown in UTC
  m.ErrorCategory = std::string(kExecutionCompleted);
  m.ExecutionContext = "System";
  m.ExecutedBy = "System";
  EXPECT_EQ(WriteScriptPluginReturnMessage(m),
            R"({"executionID":"e1","originID":"o1","status":"Success",)"
            R"("stdout":"a\u003cb\u003e\u0026c\n\"q\"","stderr":"","result":"",)"
            R"("timestampUTC":"2019-03-07T07:10:00Z","errorCategory":"Execution_Completed",)"
            R"("executionContext":"System","executedBy":"System"})");

  // Result is written as raw JSON when set and as "" when empty. 120000000 nanoseconds print as
  // .12, with trailing zeros trimmed.
  m = {};
  m.Result = R"([{"A":"2","N":"1"}])";
  m.TimestampUTC = Time::FromUnix(1551942600, 120000000);
  EXPECT_EQ(WriteScriptPluginReturnMessage(m),
            R"({"executionID":"","originID":"","status":"","stdout":"","stderr":"",)"
            R"("result":[{"A":"2","N":"1"}],"timestampUTC":"2019-03-07T07:10:00.12Z",)"
            R"("errorCategory":"","executionContext":"","executedBy":""})");
}

TEST(FormatMessages, RenderAsRecords) {
  ScriptPluginInputMessage m;
  m.ExecutionID = "e";
  m.Script.Executor = "bash";
  m.Script.SendIdenticalCounter = 2;
  m.Script.Body = "$password = 'hunter2'";
  // The body is never shown, only its length, 21 bytes here. The zero time prints in a fixed form.
  EXPECT_EQ(Format("%+v", m),
            "{ExecutionID:e OriginID: Script:{Executor:bash ExecutorVersion:0 "
            "ExpectedExecutionTimeSec:0 Body:[21 bytes withheld] OutputFormatType: SendIdenticalCounter:2 "
            "SuppressIdenticalCounter:0 WaitTime:0001-01-01 00:00:00 +0000 UTC "
            "ExecutionContext:}}");
  // "%v" drops the field names, so empty strings leave runs of spaces.
  EXPECT_EQ(Format("%v", m),
            "{e  {bash 0 0 [21 bytes withheld]  2 0 0001-01-01 00:00:00 +0000 UTC }}");

  ScriptPluginReturnMessage r;
  r.Status = "Failed";
  r.Result = "[]";
  EXPECT_EQ(Format("%v", r), "{  Failed   [] 0001-01-01 00:00:00 +0000 UTC   }");
}

TEST(TaskInstanceStatus, TextBothWays) {
  // Values 0 to 11 map both ways. 0 maps to the empty text, which is not read back because empty
  // text is rejected below.
  const std::pair<int, const char*> table[] = {
      {0, ""},          {1, "Running"},   {2, "Success"},       {3, "Failed"},
      {4, "Scheduled"}, {5, "Disabled"},  {6, "Some Failures"}, {7, "Pending"},
      {8, "Stopped"},   {9, "Postponed"}, {10, "Canceled"},     {11, "Waiting"},
  };
  for (const auto& [value, text] : table) {
    const auto status = static_cast<TaskInstanceStatus>(value);
    EXPECT_EQ(TaskInstanceStatusText(status).value(), text);
    if (value != 0) {
      EXPECT_EQ(TaskInstanceStatusFromText(text).value(), status);
    }
  }
  // Marshal quotes the text, so Unknown becomes a quoted empty string.
  EXPECT_EQ(MarshalTaskInstanceStatus(TaskInstanceStatus::SomeFailures).value(),
            "\"Some Failures\"");
  EXPECT_EQ(MarshalTaskInstanceStatus(TaskInstanceStatus::Unknown).value(), "\"\"");

  // Values outside 0 to 11 fail with the number in the message and cannot be marshalled.
  for (int bad : {-1, 12}) {
    const auto status = static_cast<TaskInstanceStatus>(bad);
    EXPECT_EQ(TaskInstanceStatusText(status).error().Message(),
              Format("incorrect Task Instance Status: %d", bad));
    EXPECT_FALSE(MarshalTaskInstanceStatus(status));
  }
  // Text must match exactly, so a change of case fails.
  for (const char* bad : {"running", "", "Some failures"}) {
    EXPECT_EQ(TaskInstanceStatusFromText(bad).error().Message(),
              std::string("incorrect Task Instance Status: ") + bad);
  }
}

TEST(TaskInstanceStatus, ReadFromJson) {
  TaskInstanceStatus status = TaskInstanceStatus::Running;
  EXPECT_FALSE(UnmarshalTaskInstanceStatus(JsonValue("Waiting"), status));
  EXPECT_EQ(status, TaskInstanceStatus::Waiting);
  // Unknown text is an error and also sets the status to Unknown.
  EXPECT_TRUE(UnmarshalTaskInstanceStatus(JsonValue("running"), status));
  EXPECT_EQ(status, TaskInstanceStatus::Unknown);
  // A non-string value fails with a message naming type string.
  EXPECT_EQ(UnmarshalTaskInstanceStatus(JsonValue(2), status).Message(),
            "json: cannot unmarshal number into value of type string");
}

}  // namespace
}  // namespace taskmodel::tasking
