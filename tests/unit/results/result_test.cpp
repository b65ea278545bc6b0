/*
 * Checks the three response builders of listeners::Command. formResponse folds a run's stdout,
 * stderr, version message and run error into a return message and resets every other member.
 * makeResponse serialises a message into a 200 response whose headers come from the config and the
 * transaction ID. errorResponse turns an error into a 500 on the errors path. commandWith builds
 * the Command that each test uses; the Command keeps a pointer to the config, so the config must
 * outlive it and later edits to the config show through.
 */
#include <gtest/gtest.h>

#include "common/plugin/protocol/http/response_writer.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/io.h"
#include "src/listeners/command.h"

namespace {

using common::runtime::util::Error;
using common::runtime::util::Time;
using taskmodel::tasking::ScriptPluginReturnMessage;

// Stores the address of cfg rather than a copy, so the caller's config must outlive the returned
// Command. The transaction ID "tid-7" is the value the header and TransactionID checks below
// expect.
listeners::Command commandWith(const model::ScriptingPluginConfig& cfg) {
  listeners::Command command;
  command.cfg = &cfg;
  command.logger = common::runtime::logger::Get();
  command.transactionID = "tid-7";
  return command;
}

// Returns a marker text instead of dereferencing when the response or its body is missing, so a
// failed expectation prints a readable value rather than crashing.
std::string bodyOf(const listeners::ResponsePtr& response) {
  return response && response->Body ? *response->Body : std::string("<no body>");
}

TEST(FormResponse, StatusStdoutAndStderrFromTheRun) {
  struct Case {
    std::string name;
    std::string stdoutText, stderrText, versionMessage;
    Error runError;
    std::string status, stdoutWanted, stderrWanted;
  };
  // Each case gives stdout, stderr, version message and run error, then the wanted status, stdout
  // and stderr. Status is Failed whenever there is a run error or any stderr. A run error and
  // stderr are joined as "error. stderr", so "exit status 1" and "xyz" give "exit status 1. xyz".
  // The version message is put before stdout with no separator.
  const Case cases[] = {
      {"clean run", "ok", "", "", {}, "Success", "ok", ""},
      {"error and stderr", "", "xyz", "", Error::New("exit status 1"), "Failed", "",
       "exit status 1. xyz"},
      {"stderr alone", "partial", "xyz", "", {}, "Failed", "partial", "xyz"},
      {"error alone", "", "", "", Error::New("signal: killed"), "Failed", "", "signal: killed"},
      {"version warning goes straight before the output",
       "ok",
       "",
       "WARNING: newer. ",
       {},
       "Success",
       "WARNING: newer. ok",
       ""},
  };
  model::ScriptingPluginConfig cfg;
  const auto command = commandWith(cfg);
  for (const auto& c : cases) {
    // These members start with non-empty values so the checks below can show that formResponse
    // rewrites the whole message, not only the three output fields.
    ScriptPluginReturnMessage message;
    message.ExecutionID = "stale";
    message.ErrorCategory = "stale";
    message.Result = "[]";
    // Taken before the call so the new timestamp can be checked as not earlier than it; an offset
    // of 0 means the stamp is in UTC.
    const Time before = Time::Now();
    command.formResponse(c.stdoutText, c.stderrText, c.versionMessage, c.runError, message);
    EXPECT_EQ(message.Status, c.status) << c.name;
    EXPECT_EQ(message.Stdout, c.stdoutWanted) << c.name;
    EXPECT_EQ(message.Stderr, c.stderrWanted) << c.name;
    // Every other member starts afresh.
    EXPECT_EQ(message.ExecutionID, "") << c.name;
    EXPECT_EQ(message.ErrorCategory, "") << c.name;
    EXPECT_FALSE(message.Result) << c.name;
    EXPECT_FALSE(message.TimestampUTC.Before(before)) << c.name;
    EXPECT_EQ(message.TimestampUTC.OffsetSeconds(), 0) << c.name;
  }
}

TEST(MakeResponse, SerialisesTheMessageIntoA200WithTheAgentPath) {
  model::ScriptingPluginConfig cfg;
  // This value is expected back as the broker path header of the response.
  cfg.agentPath.Data = "/agent/data";
  const auto command = commandWith(cfg);
  ScriptPluginReturnMessage message;
  message.ExecutionID = "e";
  message.OriginID = "o";
  message.Status = "Success";
  message.Stdout = "a<b";
  // A fixed instant, so the body's timestampUTC can be compared as exact text with a Z suffix.
  message.TimestampUTC = Time::FromUnix(1551949800, 0);
  message.ErrorCategory = "Execution_Completed";
  message.ExecutionContext = "System";
  message.ExecutedBy = "System";

  auto [response, err] = command.makeResponse(message);
  ASSERT_FALSE(err);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(response->TransactionID, "tid-7");
  const auto& h = response->headers;
  EXPECT_EQ(h.GetKeyValue("Content-Type"), "text/json");
  EXPECT_EQ(h.GetKeyValue("Mirovane-Plugin-Broker-Path"), "/agent/data");
  EXPECT_EQ(h.GetKeyValue("Mirovane-Plugin-Persist-Data"), "true");
  EXPECT_EQ(h.GetKeyValue("X-Request-Id"), "tid-7");
  // Keys follow the message's member order, and an empty Stderr and Result still appear as empty
  // strings.
  EXPECT_EQ(bodyOf(response),
            R"({"executionID":"e","originID":"o","status":"Success","stdout":"a\u003cb",)"
            R"("stderr":"","result":"","timestampUTC":"2019-03-07T09:10:00Z",)"
            R"("errorCategory":"Execution_Completed","executionContext":"System",)"
            R"("executedBy":"System"})");

  // Clearing the config after the Command was built still changes its next response, because the
  // Command holds a pointer. An empty agent path leaves the broker path header out entirely.
  cfg.agentPath.Data.clear();
  auto [withoutPath, err2] = command.makeResponse(message);
  ASSERT_FALSE(err2);
  EXPECT_FALSE(withoutPath->headers.Has("Mirovane-Plugin-Broker-Path"));
}

// A large stdout is escaped while the response is written; the bytes on the
// wire are those of the whole JSON text, and with debug logging (whose line
// shows that text) the text is made whole as before.
TEST(MakeResponse, LargeStdoutIsWrittenAsTheSameJson) {
  model::ScriptingPluginConfig cfg;
  cfg.agentPath.Data = "/agent/data";
  auto command = commandWith(cfg);
  ScriptPluginReturnMessage message;
  message.ExecutionID = "e";
  message.Status = "Success";
  message.Stderr = "warn";
  message.TimestampUTC = Time::FromUnix(1551949800, 0);
  message.ErrorCategory = "Execution_Completed";
  // Multi-byte characters and escapes across every piece boundary.
  std::string line = "\xe2\x82\xac<\"\t\xf0\x9f\x98\x80\xff plain text\n";
  while (message.Stdout.size() < (3u << 20)) message.Stdout += line;
  // The reference JSON comes from the plain serialiser. Each response below must put exactly these
  // bytes after its headers.
  const std::string expected = taskmodel::tasking::WriteScriptPluginReturnMessage(message);

  namespace logger = common::runtime::logger;
  // At info level the response carries a WriteBody callback that writes the escaped text. At debug
  // level WriteBody is empty and the body is built whole. Both must give the same bytes on the
  // wire.
  for (bool debug : {false, true}) {
    logger::Config config;
    config.Name = std::string("large-stdout-") + (debug ? "debug" : "info");
    config.Level = debug ? logger::LevelDebug() : logger::LevelInfo();
    config.Dest = logger::DestinationDiscard();
    command.logger = logger::Create(config).first;
    // A fresh copy each round, so whatever makeResponse does to its argument in one round cannot
    // affect the other.
    auto copy = message;
    auto [response, err] = command.makeResponse(copy);
    ASSERT_FALSE(err);
    EXPECT_EQ(static_cast<bool>(response->WriteBody), !debug);
    const std::string wire = common::plugin::protocol::http::SerializeResponse(*response);
    // The body starts after the first CRLF CRLF, which ends the headers; the +4 skips those four
    // bytes.
    const std::size_t bodyAt = wire.find("\r\n\r\n") + 4;
    // EXPECT_TRUE on == is used rather than EXPECT_EQ, so a mismatch of several megabytes is not
    // printed in full.
    EXPECT_TRUE(wire.substr(bodyAt) == expected) << "debug=" << debug;
  }
}

TEST(ErrorResponse, A500OnTheErrorsPathCarryingTheSameError) {
  model::ScriptingPluginConfig cfg;
  cfg.agentPath.Data = "/agent/data";
  const auto command = commandWith(cfg);
  const Error error = Error::New("interpreter not implemented");
  auto [response, err] = command.errorResponse(error);
  // The returned error is the same one that was passed in, so a caller can both answer with the
  // response and pass the error on.
  EXPECT_EQ(err.Value(), error.Value());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Status, 500);
  EXPECT_EQ(bodyOf(response), "interpreter not implemented");
  // Error responses go to the fixed "/errors" path, not to the agent path configured above.
  EXPECT_EQ(response->headers.GetKeyValue("Mirovane-Plugin-Broker-Path"), "/errors");
  EXPECT_EQ(response->headers.GetKeyValue("Mirovane-Plugin-Persist-Data"), "true");
  EXPECT_EQ(response->headers.GetKeyValue("X-Request-Id"), "tid-7");
}

}  // namespace
