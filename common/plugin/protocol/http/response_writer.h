// Writes a Response as HTTP/1.1 bytes: status line, "Connection: close",
// the headers in byte order, the empty line and the unframed body.
#pragma once

#include <string>
#include <string_view>

#include "common/plugin/protocol/model.h"

namespace common::plugin::protocol::http {

// The standard reason phrase of a status; empty for codes without one.
std::string_view StatusText(ResponseStatus status);

// The complete response as it goes on the wire.
std::string SerializeResponse(const Response& response);

// Writes the serialised response: the head, then the body straight from the
// response. Callers keep other writers off the stream until it returns.
Error responseSerializeRaw(const Response& response, runtime::util::Writer& out);

}  // namespace common::plugin::protocol::http
