/*
 * Stores path templates in registration order and finds a path by exact string comparison; the
 * index Add returns is how callers map a match back to their route.
 */
#include "common/plugin/protocol/http/router.h"

#include <utility>

namespace common::plugin::protocol::http {

std::size_t Router::Add(std::string pathTemplate) {
  if (pathTemplate.empty() || pathTemplate.front() != '/') {
    templates_.emplace_back(std::nullopt);
  } else {
    templates_.emplace_back(std::move(pathTemplate));
  }
  return templates_.size() - 1;
}

std::optional<Router::Match> Router::Find(std::string_view path) const {
  for (std::size_t i = 0; i < templates_.size(); ++i) {
    if (templates_[i] && *templates_[i] == path) return Match{i, {}};
  }
  return std::nullopt;
}

}  // namespace common::plugin::protocol::http
