/*
 * Implements the header multimap and the conversion of a response into an error response. Headers
 * keeps every value of a key in insertion order under an exactly compared key, so lookups are
 * case-sensitive and callers must use the same spelling.
 */
#include "common/plugin/protocol/model.h"

#include <utility>

#include "common/runtime/util/base64.h"

namespace common::plugin::protocol {

std::string Headers::GetKeyValue(const HeaderKey& key) const {
  const auto it = map_.find(key);
  // A missing key and a key with no values both give an empty string.
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::vector<std::string> Headers::GetKeyValues(const HeaderKey& key) const {
  const auto it = map_.find(key);
  if (it == map_.end()) return {};
  return it->second;
}

void Headers::SetKeyValue(const HeaderKey& key, std::string value) {
  map_[key] = std::vector<std::string>{std::move(value)};
}

void Headers::SetKeyValues(const HeaderKey& key, std::vector<std::string> values) {
  map_[key] = std::move(values);
}

void Headers::AddKeyValue(const HeaderKey& key, std::string value) {
  map_[key].push_back(std::move(value));
}

void Response::SetError(ResponseStatus status, const Error& error) {
  Status = status;
  headers.SetKeyValue(kErrorCodeHeader, error.Message());
  headers.SetKeyValue(kContentTypeHeader, "text/plain");
  // Body still holds the old content here; it is replaced only at the end.
  std::string body = error.Detailed();
  // The agent gets the original body too, so nothing of the failed answer is
  // lost.
  if (Body) {
    body += "\nContent (Base64 Encoded):\n";
    body += runtime::util::Base64Encode(*Body);
  }
  Body = std::move(body);
}

}  // namespace common::plugin::protocol
