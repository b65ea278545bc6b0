// Reads one HTTP/1.x request: request line, header section and body framing.
// The body itself is left in the stream and read on demand.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/plugin/protocol/http/buffered_reader.h"
#include "common/plugin/protocol/model.h"

namespace common::plugin::protocol::http {

// Request line and header section together may not exceed this, so that
// garbage or an endless header line cannot grow memory without bound.
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;

struct ParsedRequest {
  std::string Method;
  std::string Target;  // the request target, re-serialised
  std::string Proto;
  std::string Host;  // the "Host" field, which is not kept among Headers
  std::string Path;  // the path of the target, percent-escapes decoded
  Headers headers;
  std::shared_ptr<runtime::util::Reader> Body;  // never null
};

// The first letter and every letter after '-' upper case, the rest lower
// case; a name with a byte that is not allowed in a header name is returned
// unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Parses one request from `in`. The body reader keeps `in` and reads from it
// later, bounded by Content-Length or the chunked coding.
tl::expected<ParsedRequest, Error> ReadRequest(std::shared_ptr<BufferedReader> in);

}  // namespace common::plugin::protocol::http
