/*
 * Runs scripts through the two executors on the RunnerTest fixture and checks the JSON they answer
 * with. SystemExecutor runs the script and reports the run as executed by System, whatever context
 * the task names. It puts the version message before stdout and logs the completion with the
 * transaction, execution and origin IDs. With JSON output conversion and identical-output
 * suppression set, a second identical run yields an empty result. SpecificUserExecutor is checked
 * to start nothing, log nothing and return an empty default response.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/unit/runner/support.h"

namespace listeners::testing {
namespace {

using common::runtime::util::Time;

class Executors : public RunnerTest {};

TEST_F(Executors, SystemExecutorAnswersAsSystemWhateverTheTaskSays) {
  cfg_.agentPath.Data = "/agent/data";
  struct Case {
    std::string context;
    std::string script;
    std::string versionMessage;
    std::string status, stdoutText, stderrText;
  };
  // The third case shows that a non-zero exit with stderr gives Failed while keeping the output
  // written before the failure. The second case shows the version message placed directly before
  // the script's own stdout.
  const Case cases[] = {
      {"", "echo ok", "", "Success", "ok\n", ""},
      {"Current Logged In User", "echo ok", "WARNING: newer\n", "Success", "WARNING: newer\nok\n",
       ""},
      {"System", "echo half; echo bad >&2; exit 1", "", "Failed", "half\n", "bad\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + " / " + c.context);
    task_.Script.ExecutionContext = c.context;
    SystemExecutor executor;
    const auto [response, err] = executor.Execute(command_, task_, Bash(c.script), 20s,
                                                  c.versionMessage, Time::Now(), std::nullopt);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(response && response->Body);
    const auto body = nlohmann::json::parse(*response->Body);
    EXPECT_EQ(body["executionID"], "exec-1");
    EXPECT_EQ(body["originID"], "origin-1");
    EXPECT_EQ(body["status"], c.status);
    EXPECT_EQ(body["stdout"], c.stdoutText);
    EXPECT_EQ(body["stderr"], c.stderrText);
    EXPECT_EQ(body["errorCategory"], "Execution_Completed");
    // executionContext is System in every case, including the empty context and the logged-in-user
    // context.
    EXPECT_EQ(body["executionContext"], "System");
    EXPECT_EQ(body["executedBy"], "System");
    EXPECT_EQ(response->TransactionID, "tid-42");
  }
  EXPECT_NE(Log().find("Handler: Completed the request to execute a script received with "
                       "TransactionID: tid-42 and executionId : exec-1 and originId:  origin-1 "
                       "with elapsed time: "),
            std::string::npos)
      << Log();
}

// Large converted output together with identical-output suppression: the
// raw bytes must stay readable through all of post-processing.
TEST_F(Executors, SystemExecutorConvertsAndSuppressesLargeOutput) {
  // Creates work and tmp/scripting side by side and runs from work, so relative paths of the form
  // ../tmp/scripting resolve inside the scratch folder.
  fs::create_directories(Path("work"));
  fs::create_directories(Path("tmp") / "scripting");
  const fs::path oldDir = fs::current_path();
  fs::current_path(Path("work"));
  task_.Script.OutputFormatType = "json";
  // Sends once, then suppresses one identical repeat. The first run answers with the converted
  // result, and the second run, whose output is identical, answers with an empty result.
  task_.Script.SendIdenticalCounter = 1;
  task_.Script.SuppressIdenticalCounter = 1;
  // Prints 4000 lines to make the output large. Each Object with a property named N becomes a JSON
  // object keyed N, as the prefix check below shows.
  const auto executor = Bash(
      "echo '<Objects>'\n"
      "for i in $(seq 4000); do echo \"<Object><Property Name=\\\"N\\\">$i "
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx</Property></Object>\"; done\n"
      "echo '</Objects>'\n");
  std::vector<std::string> results;
  for (int run = 0; run < 2; ++run) {
    const auto [response, err] =
        SystemExecutor().Execute(command_, task_, executor, 20s, "", Time::Now(), std::nullopt);
    ASSERT_FALSE(err) << err.Message();
    const auto body = nlohmann::json::parse(*response->Body);
    // With conversion on, stdout is empty and the converted output is in result.
    EXPECT_EQ(body["stdout"], "");
    results.push_back(body["result"].dump());
  }
  fs::current_path(oldDir);
  EXPECT_EQ(results[0].substr(0, 30), R"([{"N":"1 xxxxxxxxxxxxxxxxxxxxx)");
  // dump() of an empty JSON string gives two quote characters.
  EXPECT_EQ(results[1], R"("")");  // the same output again: suppressed
}

TEST_F(Executors, SpecificUserExecutorRunsNothing) {
  SpecificUserExecutor executor;
  const auto [response, err] = executor.Execute(
      command_, task_, Bash("touch " + Path("ran").string()), 20s, "", Time::Now(), std::nullopt);
  EXPECT_FALSE(err);
  ASSERT_TRUE(response);
  // The response is default-constructed: no headers, no body, status 0 and no transaction ID.
  EXPECT_TRUE(response->headers.Map().empty());
  EXPECT_FALSE(response->Body);
  EXPECT_EQ(response->Status, 0);
  EXPECT_EQ(response->TransactionID, "");
  EXPECT_FALSE(fs::exists(Path("ran")));
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace listeners::testing
