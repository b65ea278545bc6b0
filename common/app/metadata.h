// Build metadata: fixed when the program is built, read once per process.
#pragma once

#include <cstdint>
#include <string>

#include "common/runtime/util/error.h"
#include "common/runtime/util/timefmt.h"

namespace common::app {

using runtime::util::Error;
using runtime::util::Time;

struct SymanticVersion {
  std::int64_t Major = 0;
  std::int64_t Minor = 0;
  std::int64_t Patch = 0;
  std::int64_t Build = 0;
  // "1.0.1131.0"
  std::string String() const;
};

struct FixedFileInfo {
  SymanticVersion FileVersion;
  SymanticVersion ProductVersion;
  std::string FileType;
};

struct StringFileInfo {
  std::string Description;
  std::string Copyright;
  std::string Filename;
  std::string ProductVersion;
  std::string ProductName;
};

struct Metadata {
  FixedFileInfo fixedFileInfo;
  StringFileInfo stringFileInfo;
  Time RunningSince;
  Time CompiledOn;
  std::string BuildSHA;
};

// The same record on every call, with the error of decoding the stored
// version resource (if any).
std::pair<const Metadata&, Error> GetMetadata();

// Building blocks of GetMetadata, exposed so the stored texts can be varied
// in tests.
Metadata BuildMetadata(const std::string& versionResource, const std::string& buildTime,
                       const std::string& buildSHA, Error& decodeError);

}  // namespace common::app
