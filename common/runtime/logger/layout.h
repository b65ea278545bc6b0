// The two line layouts a logger writes: text lines and JSON lines. Both are
// pure functions of their inputs so that a line is built in one string and
// handed to the writer in one write call.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/logger/config.h"
#include "common/runtime/util/timefmt.h"

namespace common::runtime::logger {

// The last two elements of a source path: "C:/work/src/listeners/command.cpp"
// is "listeners/command.cpp"; a path with fewer than two "/" stays whole.
std::string ShortenPath(std::string_view path);

// "listeners/command.cpp:71:"; an unknown location (empty file) is "????:0:".
std::string FormatLocation(std::string_view file, int line);

// The fixed part of a line that a logger knows from its creation and
// configuration.
struct LineSource {
  std::string_view hostName;
  std::string_view serviceName;
};

// stamp host service tid location label message, one blank between each,
// ended by a line feed unless the message already ends with one.
std::string TextLine(const util::Time& now, const LineSource& source, std::string_view tid,
                     std::string_view location, const LogLevel& level, std::string_view message);

// The "Host" and "Service" records of a JSON line, fixed at creation.
struct JsonService {
  std::string Name;
  std::string Version;
  std::string Owner;
  std::string BuildNumber;
  std::string CommitSHA;
  std::string BuildVersion;
  std::string Environment;
};

// One compact JSON record and a line feed. Empty members are left out; the
// four records and the date are always written.
std::string JsonLine(const util::Time& now, std::string_view hostName, const JsonService& service,
                     std::string_view tid, std::string_view location, const LogLevel& level,
                     std::string_view message);

}  // namespace common::runtime::logger
