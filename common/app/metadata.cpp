/*
 * Decodes the texts stored at build time into one Metadata record: the build time is parsed as RFC
 * 1123 with a numeric zone, and the version resource JSON is bound into the fixed and string file
 * information. GetMetadata keeps the record and the decoding error in function-local statics, so
 * both are built on the first call and later calls return the same record.
 */
#include "common/app/metadata.h"

#include <memory>

#include "build_metadata.h"
#include "common/platform/stdio.h"
#include "common/runtime/util/json_read.h"

namespace common::app {

namespace util = runtime::util;

// The four parts are joined with dots: 1, 0, 1131, 0 gives "1.0.1131.0".
std::string SymanticVersion::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch) + "." +
         std::to_string(Build);
}

namespace {

// The bindings refer to the members of `v`, so the parsed numbers land directly in the record that
// owns it.
util::JsonFields VersionFields(SymanticVersion& v) {
  return {util::JsonInt64("major", v.Major), util::JsonInt64("minor", v.Minor),
          util::JsonInt64("patch", v.Patch), util::JsonInt64("build", v.Build)};
}

// If the text does not parse, that error is returned and the record is left untouched. The JSON
// names differ from the members they fill, for example FileDescription fills Description and
// OriginalFilename fills Filename.
Error DecodeVersionResource(const std::string& text, Metadata& metadata) {
  auto value = util::ParseJsonDocument(text);
  if (!value) return value.error();
  auto& fixed = metadata.fixedFileInfo;
  auto& strings = metadata.stringFileInfo;
  return util::BindJsonObject(
      *value,
      {util::JsonObject("FixedFileInfo", "FixedFileInfo",
                        {util::JsonObject("FileVersion", "SymanticVersion",
                                          VersionFields(fixed.FileVersion)),
                         util::JsonObject("ProductVersion", "SymanticVersion",
                                          VersionFields(fixed.ProductVersion)),
                         util::JsonString("FileType", fixed.FileType)}),
       util::JsonObject("StringFileInfo", "StringFileInfo",
                        {util::JsonString("FileDescription", strings.Description),
                         util::JsonString("LegalCopyright", strings.Copyright),
                         util::JsonString("OriginalFilename", strings.Filename),
                         util::JsonString("ProductVersion", strings.ProductVersion),
                         util::JsonString("ProductName", strings.ProductName)})},
      {}, "Metadata");
}

}  // namespace

Metadata BuildMetadata(const std::string& versionResource, const std::string& buildTime,
                       const std::string& buildSHA, Error& decodeError) {
  Metadata metadata;
  // An unreadable build time is reported on standard output, and CompiledOn falls back to the
  // current time so that the record stays usable.
  auto compiled = util::ParseRFC1123Z(buildTime);
  if (!compiled) {
    platform::StandardOutput()->Write(compiled.error().Message() + "\n");
  }
  metadata.RunningSince = util::Time::NowLocal();
  metadata.CompiledOn = compiled ? *compiled : util::Time::Now();
  metadata.BuildSHA = buildSHA;
  // The decoding error is always assigned, so a successful decode leaves the caller's error empty.
  decodeError = DecodeVersionResource(versionResource, metadata);
  return metadata;
}

std::pair<const Metadata&, Error> GetMetadata() {
  // The error is declared before the record, so it already exists when BuildMetadata writes into
  // it during the record's one-time initialisation.
  static Error decodeError;
  static const Metadata metadata = BuildMetadata(generated::kVersionResource, generated::kBuildTime,
                                                 generated::kBuildSHA, decodeError);
  return {metadata, decodeError};
}

}  // namespace common::app
