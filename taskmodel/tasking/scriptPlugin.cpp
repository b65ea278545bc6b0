/*
 * Reads the scripting plugin's task input message from JSON, writes its return message as compact
 * JSON, and renders all three message types for formatted logging. ReadScriptPluginInputMessage
 * parses the text, binds members into a fresh message through field descriptors built over that
 * message, then moves the wait time to UTC. WriteReturnMessage builds the return JSON in one
 * reserved buffer. The two public writers either return that text whole or split it at the stdout
 * position, so a caller can place the escaped stdout between the two pieces.
 */
#include "taskmodel/tasking/scriptPlugin.h"

#include "common/platform/memory.h"
#include "common/runtime/util/json_read.h"
#include "common/runtime/util/json_writer.h"
#include "common/runtime/util/strings.h"

namespace taskmodel::tasking {

namespace util = common::runtime::util;

namespace {

// Descriptors pairing each script member with its JSON key and type, built over `s`; the reader
// passes the message's own Script, so binding fills that struct.
util::JsonFields ScriptFields(ScriptPluginScript& s) {
  return {
      util::JsonString("executor", s.Executor),
      util::JsonInt64("executorVersion", s.ExecutorVersion),
      util::JsonInt64("expectedExecutionTimeSec", s.ExpectedExecutionTimeSec),
      util::JsonString("body", s.Body),
      util::JsonString("outputFormatType", s.OutputFormatType),
      util::JsonInt64("sendIdenticalCounter", s.SendIdenticalCounter),
      util::JsonInt64("suppressIdenticalCounter", s.SuppressIdenticalCounter),
      util::JsonTime("waitTime", s.WaitTime),
      util::JsonString("executionContext", s.ExecutionContext),
  };
}

}  // namespace

tl::expected<ScriptPluginInputMessage, util::Error> ReadScriptPluginInputMessage(
    std::string_view json) {
  // A parse failure returns the parser's error unchanged, before any message is built.
  auto value = util::ParseJsonDocument(json);
  if (!value) return tl::unexpected(value.error());
  ScriptPluginInputMessage message;
  const util::JsonFields fields = {
      util::JsonString("executionID", message.ExecutionID),
      util::JsonString("originID", message.OriginID),
      util::JsonObject("script", "tasking.ScriptPluginScript", ScriptFields(message.Script)),
  };
  // Any binding error is returned as it is, and the partly filled message is dropped.
  if (util::Error err =
          util::BindJsonObject(*value, fields, "", "tasking.ScriptPluginInputMessage")) {
    return tl::unexpected(err);
  }
  // Done after binding because the stamp may carry any zone offset; 2019-03-07T09:10:00+02:00
  // becomes 07:10:00 UTC.
  message.Script.WaitTime = message.Script.WaitTime.UTC();
  return message;
}

namespace {

// The message as JSON. With `stdoutAt`, stdout is written empty and its
// position (just inside the quotes) is stored there.
std::string WriteReturnMessage(const ScriptPluginReturnMessage& m, std::size_t* stdoutAt) {
  std::string out;
  // The texts with room for their escapes: output can run to hundreds of
  // megabytes, and growing the JSON text would copy it.
  const std::size_t stdoutSize = stdoutAt ? 0 : m.Stdout.size();
  // When splitting around stdout, the stdout text is not written here, so it is left out of the
  // estimate.
  const std::size_t texts = stdoutSize + m.Stderr.size() + (m.Result ? m.Result->size() : 0);
  // A fixed 160 bytes plus the texts plus an eighth of them for escapes: 100 MB of stdout with no
  // stderr or result reserves about 112.5 MB.
  common::platform::ReserveLarge(out, 160 + texts + texts / 8);
  util::JsonWriter w(out);
  w.BeginObject();
  w.Key("executionID").String(m.ExecutionID);
  w.Key("originID").String(m.OriginID);
  w.Key("status").String(m.Status);
  w.Key("stdout");
  if (stdoutAt) {
    *stdoutAt = out.size() + 1;
    w.String("");
  } else {
    w.String(m.Stdout);
  }
  w.Key("stderr").String(m.Stderr);
  w.Key("result");
  if (m.Result) {
    // The result is already JSON text and goes in raw, so the list appears as an array rather than
    // a quoted string.
    w.Raw(*m.Result);
  } else {
    w.String("");
  }
  // Converted before formatting so the stamp is always written in UTC.
  w.Key("timestampUTC").String(util::FormatRFC3339Nano(m.TimestampUTC.UTC()));
  w.Key("errorCategory").String(m.ErrorCategory);
  w.Key("executionContext").String(m.ExecutionContext);
  w.Key("executedBy").String(m.ExecutedBy);
  w.EndObject();
  return out;
}

}  // namespace

std::string WriteScriptPluginReturnMessage(const ScriptPluginReturnMessage& m) {
  return WriteReturnMessage(m, nullptr);
}

std::pair<std::string, std::string> WriteScriptPluginReturnMessageAroundStdout(
    const ScriptPluginReturnMessage& m) {
  std::size_t at = 0;
  std::string json = WriteReturnMessage(m, &at);
  // The tail starts at the closing quote of the empty stdout, e.g. `","stderr":...}`.
  std::string tail = json.substr(at);
  // The head keeps everything up to and including the opening quote.
  json.resize(at);
  return {std::move(json), std::move(tail)};
}

// The body may carry credentials: log lines show its size, never its text.
void formatValue(std::string& out, const ScriptPluginScript& v, util::FormatSpec spec) {
  // Fields follow the struct order, so the positional %v form lists them in that order.
  util::FormatRecord(out, spec,
                     {{"Executor", v.Executor},
                      {"ExecutorVersion", v.ExecutorVersion},
                      {"ExpectedExecutionTimeSec", v.ExpectedExecutionTimeSec},
                      {"Body", util::RedactedText(v.Body)},
                      {"OutputFormatType", v.OutputFormatType},
                      {"SendIdenticalCounter", v.SendIdenticalCounter},
                      {"SuppressIdenticalCounter", v.SuppressIdenticalCounter},
                      {"WaitTime", v.WaitTime},
                      {"ExecutionContext", v.ExecutionContext}});
}

void formatValue(std::string& out, const ScriptPluginInputMessage& v, util::FormatSpec spec) {
  util::FormatRecord(
      out, spec, {{"ExecutionID", v.ExecutionID}, {"OriginID", v.OriginID}, {"Script", v.Script}});
}

void formatValue(std::string& out, const ScriptPluginReturnMessage& v, util::FormatSpec spec) {
  // An absent result shows as <nil>; a present one as its JSON text.
  const std::string_view result = v.Result ? std::string_view(*v.Result) : "<nil>";
  // Stdout and Stderr are logged in full, unlike the script body.
  util::FormatRecord(out, spec,
                     {{"ExecutionID", v.ExecutionID},
                      {"OriginID", v.OriginID},
                      {"Status", v.Status},
                      {"Stdout", v.Stdout},
                      {"Stderr", v.Stderr},
                      {"Result", result},
                      {"TimestampUTC", v.TimestampUTC},
                      {"ErrorCategory", v.ErrorCategory},
                      {"ExecutionContext", v.ExecutionContext},
                      {"ExecutedBy", v.ExecutedBy}});
}

}  // namespace taskmodel::tasking
