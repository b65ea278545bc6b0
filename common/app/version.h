// The record that the "Version" command writes.
#pragma once

#include <string>

#include "common/app/metadata.h"
#include "common/runtime/util/io.h"

namespace common::app {

struct Version {
  std::string Name;
  std::string FileVersion;
  std::string ProductVersion;
  Time LastModifiedOn;
  std::string BuildSHA;
  Time CompiledOn;
  Time RunningSince;
};

std::pair<Version, Error> CreateVersion();
// One compact JSON object, no line feed, in one write.
std::string VersionJSON(const Version& version);
Error WriteVersion(runtime::util::Writer& writer);

}  // namespace common::app
