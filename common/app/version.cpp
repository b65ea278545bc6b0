/*
 * Turns the process metadata into a Version record and writes it as one JSON object. CreateVersion
 * fails with the metadata decoding error if there is one; otherwise it copies the names, versions,
 * build SHA and times. WriteVersion chains the two steps and passes on the writer's error.
 */
#include "common/app/version.h"

#include "common/runtime/util/json_writer.h"

namespace common::app {

namespace util = runtime::util;

std::pair<Version, Error> CreateVersion() {
  auto [metadata, err] = GetMetadata();
  // On a decoding error an empty Version is returned with that error, so WriteVersion writes
  // nothing.
  if (err) return {Version{}, err};
  // LastModifiedOn is not filled here, so it keeps the default Time value that VersionJSON
  // formats.
  Version version;
  version.Name = metadata.stringFileInfo.Filename;
  // The file version comes from the numeric fixed parts, while the product version is the stored
  // text as it stands.
  version.FileVersion = metadata.fixedFileInfo.FileVersion.String();
  version.ProductVersion = metadata.stringFileInfo.ProductVersion;
  version.BuildSHA = metadata.BuildSHA;
  version.CompiledOn = metadata.CompiledOn;
  version.RunningSince = metadata.RunningSince;
  return {version, Error()};
}

std::string VersionJSON(const Version& version) {
  std::string out;
  util::JsonWriter json(out);
  // The keys are written in this fixed order, and all three times are formatted as RFC 3339 with
  // nanoseconds.
  json.BeginObject()
      .Key("name").String(version.Name)
      .Key("file_version").String(version.FileVersion)
      .Key("product_version").String(version.ProductVersion)
      .Key("lastModifiedOn").String(util::FormatRFC3339Nano(version.LastModifiedOn))
      .Key("build_sha").String(version.BuildSHA)
      .Key("compiled_on").String(util::FormatRFC3339Nano(version.CompiledOn))
      .Key("running_since").String(util::FormatRFC3339Nano(version.RunningSince))
      .EndObject();
  return out;
}

Error WriteVersion(runtime::util::Writer& writer) {
  auto [version, err] = CreateVersion();
  if (err) return err;
  return writer.Write(VersionJSON(version));
}

}  // namespace common::app
