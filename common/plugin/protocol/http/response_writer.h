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

// Writes the serialised response with one Write call, so that nothing else
// on the stream can come between its parts.
Error responseSerializeRaw(const Response& response, runtime::util::Writer& out);

}  // namespace common::plugin::protocol::http
