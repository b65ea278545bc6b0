// Matches a decoded request path against literal path templates.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::plugin::protocol::http {

class Router {
 public:
  struct Match {
    std::size_t index;                          // position of the route in registration order
    std::map<std::string, std::string> params;  // always empty: templates are literal
  };

  // Adds a template and returns its index. A template that does not start
  // with "/" is kept but never matches.
  std::size_t Add(std::string pathTemplate);

  // The first route, in registration order, whose template is exactly `path`.
  std::optional<Match> Find(std::string_view path) const;

 private:
  std::vector<std::optional<std::string>> templates_;
};

}  // namespace common::plugin::protocol::http
