/*
 * Tests identical-output handling after a script runs. validateIdenticalOutputs hashes stdout plus
 * stderr, keeps per-origin counters in scripts_execution_details.json under the scripting folder,
 * and decides whether a result is sent or suppressed. The postprocess helper calls
 * Command::formResponse and then performHashComparisonAndOutputConvertation, so tests also see how
 * suppression and JSON conversion change the return message and the HTTP response. State carries
 * between calls through the file, so the order of calls within a test matters.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/platform/md5.h"
#include "src/listeners/command.h"
#include "src/listeners/postprocess.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;
using listeners::ScriptExecutionDetails;
using listeners::ScriptsExecutionDetails;
using listeners::validateIdenticalOutputs;
using results_test::readFile;
using taskmodel::tasking::ScriptPluginInputMessage;
using taskmodel::tasking::ScriptPluginReturnMessage;

// Binary mode writes the bytes exactly as given.
void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// sends and suppressions become the task's SendIdenticalCounter and SuppressIdenticalCounter;
// format becomes OutputFormatType.
ScriptPluginInputMessage taskWith(std::string origin, std::int64_t sends, std::int64_t suppressions,
                                  std::string format = "") {
  ScriptPluginInputMessage task;
  task.ExecutionID = "exec";
  task.OriginID = std::move(origin);
  task.Script.Executor = "bash";
  task.Script.Body = "echo";
  task.Script.SendIdenticalCounter = sends;
  task.Script.SuppressIdenticalCounter = suppressions;
  task.Script.OutputFormatType = std::move(format);
  return task;
}

// The state file's form of one entry, as the agent's tools read it.
std::string entryText(const std::string& origin, const std::string& hash, std::int64_t sends,
                      std::int64_t suppressions) {
  // The file comparisons below depend on this indentation, key order and separators.
  return "  {\n    \"OriginID\": \"" + origin + "\",\n    \"HashOfOutput\": \"" + hash +
         "\",\n    \"ActualSendIdenticalCounter\": " + std::to_string(sends) +
         ",\n    \"ActualSuppressIdenticalCounter\": " + std::to_string(suppressions) + "\n  }";
}

class IdenticalOutputTest : public results_test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    // The state file can only be created once the scripting folder exists.
    fs::create_directories(scripting());
    // The command gets the config, logger and transaction id it is used with in postprocess.
    cfg_.agentPath.Data = "/agent";
    command_.cfg = &cfg_;
    command_.logger = common::runtime::logger::Get();
    command_.transactionID = "tid";
  }

  fs::path stateFile() const { return scripting() / "scripts_execution_details.json"; }

  // One run through post-processing with the output given, handed over as
  // the executors do: the raw output is a view into the message's stdout,
  // behind the version warning.
  std::pair<ScriptPluginReturnMessage, listeners::HandlerResult> postprocess(
      const ScriptPluginInputMessage& task, const std::string& out, const std::string& err = "") {
    ScriptPluginReturnMessage message;
    // The warning prefix is 16 characters, so substr(16) leaves a view of only the script output
    // inside message.Stdout. The view stays valid because message is not changed or moved until
    // the call below returns.
    command_.formResponse(out, err, "WARNING: newer. ", {}, message);
    const std::string_view rawStdout = std::string_view(message.Stdout).substr(16);
    message.ExecutionID = task.ExecutionID;
    message.OriginID = task.OriginID;
    message.ErrorCategory = "Execution_Completed";
    message.ExecutionContext = "System";
    message.ExecutedBy = "System";
    auto result =
        command_.performHashComparisonAndOutputConvertation(rawStdout, err, task, message);
    return {message, result};
  }

  model::ScriptingPluginConfig cfg_;
  listeners::Command command_;
};

TEST_F(IdenticalOutputTest, DecisionsRunInCyclesOfSendsThenSuppressions) {
  struct Case {
    std::int64_t sends, suppressions;
    std::string decisions;  // S send, - suppress
  };
  // With N sends and M suppressions the pattern repeats N sends then M suppressions: 2 and 3 give
  // SS--- and then start again with SS-. A suppression counter of -1 never suppresses, and a send
  // counter of -1 sends once per cycle.
  const Case cases[] = {
      {2, 3, "SS---SS-"},
      {1, 1, "S-S-S-"},
      {3, -1, "SSSSSSS"},
      {-1, 2, "S--S--S"},
  };
  int origin = 0;
  for (const auto& c : cases) {
    // Each case has its own origin, so counters from one case do not carry into the next.
    const auto task = taskWith("origin-" + std::to_string(++origin), c.sends, c.suppressions);
    std::string decisions;
    for (std::size_t run = 0; run < c.decisions.size(); ++run) {
      auto [send, err] = validateIdenticalOutputs("same output", "", task);
      ASSERT_FALSE(err) << err.Message();
      decisions += send ? 'S' : '-';
    }
    EXPECT_EQ(decisions, c.decisions) << "N=" << c.sends << " M=" << c.suppressions;
  }
}

TEST_F(IdenticalOutputTest, ChangedOutputOrStderrSendsAndStartsANewCycle) {
  const auto task = taskWith("o", 1, 5);
  auto decide = [&](std::string_view out, std::string_view err) {
    auto [send, error] = validateIdenticalOutputs(out, err, task);
    EXPECT_FALSE(error) << error.Message();
    return send;
  };
  // With 1 send and 5 suppressions, a changed hash sends at once and restarts the cycle, even in
  // the middle of the suppressions.
  EXPECT_TRUE(decide("a", ""));
  EXPECT_FALSE(decide("a", ""));
  EXPECT_TRUE(decide("a", "e"));  // same stdout, other stderr
  EXPECT_FALSE(decide("a", "e"));
  EXPECT_TRUE(decide("b", "e"));
  // The hash covers stdout then stderr, with nothing between.
  EXPECT_EQ(readFile(stateFile()),
            "[\n" + entryText("o", common::platform::MD5Hex({"be"}), 0, 5) + "\n]");
}

TEST_F(IdenticalOutputTest, StateFileLayoutKeepsOtherEntriesAndNulls) {
  // The null entry and another origin's entry stay in place, and the new origin is appended. Its
  // first run, with 3 sends, records 2 left.
  writeFile(stateFile(), "[null," + entryText("first", "h1", 4, 4) + "]");
  ASSERT_FALSE(validateIdenticalOutputs("x", "", taskWith("second", 3, 2)).second);
  const std::string hash = common::platform::MD5Hex({"x"});
  EXPECT_EQ(readFile(stateFile()), "[\n  null,\n" + entryText("first", "h1", 4, 4) + ",\n" +
                                       entryText("second", hash, 2, 2) + "\n]");
}

TEST_F(IdenticalOutputTest, OnlyTheFirstEntryOfAnOriginCounts) {
  const std::string hash = common::platform::MD5Hex({"x"});
  // Only the first entry for origin o is read and updated. With 0 sends and 1 suppression left,
  // this run is suppressed and the entry becomes 0 and 0; the task's counters of 9 are not used.
  // The duplicate stays as it was. The lowercase-keyed object is rewritten with the standard keys,
  // taking p as its OriginID and dropping the extra field.
  writeFile(stateFile(), "[" + entryText("o", hash, 0, 1) + "," + entryText("o", hash, 5, 5) + "," +
                             R"({"originid":"p","extra":true})" + "]");
  auto [send, err] = validateIdenticalOutputs("x", "", taskWith("o", 9, 9));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(send);
  EXPECT_EQ(readFile(stateFile()), "[\n" + entryText("o", hash, 0, 0) + ",\n" +
                                       entryText("o", hash, 5, 5) + ",\n" +
                                       entryText("p", "", 0, 0) + "\n]");
}

TEST_F(IdenticalOutputTest, UnreadableStateFailsTheRequestAndKeepsTheFile) {
  // Rejected in turn: a top level that is not an array, an element that is not an object, a field
  // of the wrong type, and truncated JSON.
  const std::string cases[] = {R"({"OriginID":"o"})", "[1]", R"([{"OriginID":5}])", "[{"};
  for (const auto& content : cases) {
    writeFile(stateFile(), content);
    auto [message, result] = postprocess(taskWith("o", 1, 1), "out");
    auto [response, err] = result;
    // Each failure becomes a 500 response, and the file is left exactly as it was rather than
    // reset.
    ASSERT_TRUE(err) << content;
    EXPECT_EQ(response->Status, 500) << content;
    EXPECT_EQ(readFile(stateFile()), content);
  }
  writeFile(stateFile(), R"({"OriginID":"o"})");
  // The parser's message is passed through in the error.
  EXPECT_THAT(validateIdenticalOutputs("out", "", taskWith("o", 1, 1)).second.Message(),
              ::testing::HasSubstr("cannot unmarshal object"));
}

TEST_F(IdenticalOutputTest, MissingFolderFailsWithTheCreationError) {
  // Without the scripting folder, the state file cannot be created, and its open error comes out;
  // the folder is not recreated.
  fs::remove_all(scripting());
  auto [message, result] = postprocess(taskWith("o", 1, 1), "out");
  ASSERT_TRUE(result.second);
  EXPECT_THAT(result.second.Message(),
              ::testing::MatchesRegex("open .*scripts_execution_details\\.json: no such file or "
                                      "directory"));
  EXPECT_FALSE(fs::exists(scripting()));
}

// An empty origin or a zero send or suppress counter turns identical-output handling off. Every
// run is then sent with the warning still in Stdout and Result left as an empty JSON string.
TEST_F(IdenticalOutputTest, WithoutOriginOrCountersTheFileIsNeverTouched) {
  fs::remove_all(scripting());  // any access would fail the request
  const ScriptPluginInputMessage cases[] = {taskWith("", 2, 3), taskWith("o", 0, 3),
                                            taskWith("o", 2, 0)};
  for (const auto& task : cases) {
    for (int run = 0; run < 3; ++run) {
      auto [message, result] = postprocess(task, "same");
      ASSERT_FALSE(result.second) << result.second.Message();
      EXPECT_EQ(message.Stdout, "WARNING: newer. same");
      EXPECT_EQ(message.Result, "\"\"");
    }
  }
  EXPECT_FALSE(fs::exists(scripting()));
}

TEST_F(IdenticalOutputTest, SuppressionEmptiesOnlyStdoutAndResult) {
  // With the json format, XML output after a banner is converted. Stdout is cleared, and Result
  // holds one object per Object element with its properties as string fields in sorted key order;
  // the HTTP body carries this as result.
  const auto task = taskWith("o", 1, 1, "json");
  const std::string xml =
      "banner\n<Objects><Object><Property Name=\"N\">1</Property>"
      "<Property Name=\"A\">2</Property></Object></Objects>";
  auto [sent, sentResult] = postprocess(task, xml, "warn");
  ASSERT_FALSE(sentResult.second) << sentResult.second.Message();
  EXPECT_EQ(sent.Stdout, "");
  EXPECT_EQ(sent.Result, R"([{"A":"2","N":"1"}])");
  EXPECT_THAT(*sentResult.first->Body, ::testing::HasSubstr(R"("result":[{"A":"2","N":"1"}])"));

  // The second identical run is suppressed. Only Stdout and Result are emptied, Status reads
  // Failed, stderr and the other fields stay, and the HTTP status is still 200.
  auto [suppressed, suppressedResult] = postprocess(task, xml, "warn");
  ASSERT_FALSE(suppressedResult.second);
  EXPECT_EQ(suppressed.Stdout, "");
  EXPECT_EQ(suppressed.Result, "\"\"");
  EXPECT_EQ(suppressed.Status, "Failed");
  EXPECT_EQ(suppressed.Stderr, "warn");
  EXPECT_EQ(suppressed.ErrorCategory, "Execution_Completed");
  EXPECT_EQ(suppressed.ExecutedBy, "System");
  EXPECT_EQ(suppressedResult.first->Status, 200);
  EXPECT_THAT(*suppressedResult.first->Body,
              ::testing::HasSubstr(R"("stdout":"","stderr":"warn","result":"",)"));
}

TEST_F(IdenticalOutputTest, ConversionOnlyForLowerCaseJsonAndXmlOutput) {
  struct Case {
    std::string format, out, stdoutWanted, resultWanted;
  };
  const std::string xml = "<Objects><Object><Property Name=\"k\">v</Property></Object></Objects>";
  // Conversion happens only for the exact lowercase format json and output that parses as the
  // Objects XML. Otherwise Stdout keeps the warning prefix and Result stays an empty JSON string.
  // The empty origin keeps the state file out of these cases.
  const Case cases[] = {
      {"json", xml, "", R"([{"k":"v"}])"},
      {"JSON", xml, "WARNING: newer. " + xml, "\"\""},
      {"xml", xml, "WARNING: newer. " + xml, "\"\""},
      {"json", "plain text", "WARNING: newer. plain text", "\"\""},
      {"json", R"({"already":"json"})", R"(WARNING: newer. {"already":"json"})", "\"\""},
  };
  for (const auto& c : cases) {
    auto [message, result] = postprocess(taskWith("", 0, 0, c.format), c.out);
    ASSERT_FALSE(result.second);
    EXPECT_EQ(message.Stdout, c.stdoutWanted) << c.format << " " << c.out;
    EXPECT_EQ(message.Result, c.resultWanted) << c.format << " " << c.out;
  }
}

}  // namespace
