/*
 * Builds the two line layouts as finished strings. Text lines join a stamp, host, service, tid,
 * location, level label and message with single blanks. JSON lines nest the date, location,
 * trimmed level and message under Event, then add Host, Service and Resource records that leave
 * out empty members. FormatLocation turns a compiler or stack-walk path into a short
 * "dir/file:line:" form through ShortenPath, and the logger passes that string to either layout.
 */
#include "common/runtime/logger/layout.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <utility>

#include "common/runtime/util/json_writer.h"

namespace common::runtime::logger {
namespace {

// Strips leading and trailing ASCII whitespace; an all-blank input returns an empty view, which
// the callers treat as absent.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // The length runs from the first to the last non-blank character: for "  ab " first is 2 and
  // last is 3, giving substr(2, 2), which is "ab".
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Writes a record holding only its non-empty string members.
void StringRecord(util::JsonWriter& json, std::string_view key,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  // The record key is always written, even when every member is empty, so such a record appears as
  // {}.
  json.Key(key).BeginObject();
  for (const auto& [name, value] : members) {
    if (!value.empty()) json.Key(name).String(value);
  }
  json.EndObject();
}

}  // namespace

std::string ShortenPath(std::string_view path) {
  int slashes = 0;
  // Index 0 is never a cut point, so "/a/b" stays whole.
  for (std::size_t i = path.size(); i-- > 1;) {
    // The scan runs from the end, and the second '/' met marks the cut:
    // "C:/work/src/listeners/command.cpp" meets the '/' before command.cpp, then the one before
    // listeners, and returns "listeners/command.cpp".
    if (path[i] == '/' && ++slashes == 2) return std::string(path.substr(i + 1));
  }
  return std::string(path);
}

std::string FormatLocation(std::string_view file, int line) {
  if (file.empty()) return "????:0:";
  // Windows tools may report source paths with backslashes; the layout
  // counts "/" separators.
  std::string path(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string out = ShortenPath(path);
  out += ':';
  out += std::to_string(line);
  out += ':';
  return out;
}

std::string TextLine(const util::Time& now, const LineSource& source, std::string_view tid,
                     std::string_view location, const LogLevel& level, std::string_view message) {
  std::string line;
  // The reserve covers the variable parts plus a fixed allowance, so most lines are built without
  // reallocating.
  line.reserve(64 + source.hostName.size() + source.serviceName.size() + tid.size() +
               location.size() + message.size());
  line += util::FormatLogStamp(now);
  line += ' ';
  line += source.hostName;
  line += ' ';
  line += source.serviceName;
  line += ' ';
  line += tid;
  line += ' ';
  line += location;
  line += ' ';
  line += level.name;
  line += ' ';
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

std::string JsonLine(const util::Time& now, std::string_view hostName, const JsonService& service,
                     std::string_view tid, std::string_view location, const LogLevel& level,
                     std::string_view message) {
  std::string line;
  try {
    util::JsonWriter json(line);
    json.BeginObject();
    json.Key("Event").BeginObject();
    // The time is converted to UTC before formatting; Date is the one Event member written
    // unconditionally.
    json.Key("Date").String(util::FormatRFC3339Nano(now.UTC()));
    if (!location.empty()) json.Key("Source").String(location);
    const std::string_view type = TrimSpace(level.name);
    if (!type.empty()) json.Key("Type").String(type);
    if (!message.empty()) json.Key("Message").String(message);
    // Id, Description, Duration, Request, Response and Error are never
    // filled by the logger, so they never appear.
    json.EndObject();
    StringRecord(json, "Host", {{"HostName", hostName}});
    StringRecord(json, "Service",
                 {{"Name", service.Name},
                  {"Version", service.Version},
                  {"Owner", service.Owner},
                  {"BuildNumber", service.BuildNumber},
                  {"CommitId", service.CommitSHA},
                  {"BuildVersion", service.BuildVersion},
                  {"Environment", service.Environment}});
    // The tid is trimmed and written as CorrelationId; a blank tid leaves Resource as an empty
    // record.
    StringRecord(json, "Resource", {{"CorrelationId", TrimSpace(tid)}});
    json.EndObject();
  } catch (const std::exception&) {
    // An exception thrown while building replaces any partial JSON with this fixed text, so the
    // output is still one whole line.
    line = "Error occured while json marshal common lib";
  }
  // The line feed is appended on both the normal and the exception path.
  line += '\n';
  return line;
}

}  // namespace common::runtime::logger
