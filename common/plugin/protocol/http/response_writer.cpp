#include "common/plugin/protocol/http/response_writer.h"

#include <cstdio>

#include "common/plugin/protocol/http/token.h"

namespace common::plugin::protocol::http {
namespace {

// The body runs to the end of the stream, so framing fields from Headers
// would contradict it.
bool IsFramingKey(std::string_view key) {
  return key == "Content-Length" || key == "Transfer-Encoding" || key == "Trailer";
}

// A key that is not a header name (a blank, a colon, a line break) would
// break the header section for the reader; such fields are dropped.
bool IsValidKey(std::string_view key) { return IsToken(key); }

void AppendValue(std::string& out, std::string_view value) {
  constexpr std::string_view kTrim = " \t\r\n";
  const auto first = value.find_first_not_of(kTrim);
  if (first == std::string_view::npos) return;
  value = value.substr(first, value.find_last_not_of(kTrim) - first + 1);
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
}

void AppendField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  AppendValue(out, value);
  out += "\r\n";
}

struct StatusPhrase {
  ResponseStatus status;
  std::string_view phrase;
};

constexpr StatusPhrase kStatusPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view StatusText(ResponseStatus status) {
  for (const auto& [code, phrase] : kStatusPhrases) {
    if (code == status) return phrase;
  }
  return {};
}

namespace {

// Status line, header fields and the empty line.
std::string SerializeResponseHead(const Response& response) {
  const ResponseStatus status = response.Status == 0 ? 200 : response.Status;
  std::string out;
  out.reserve(256);

  char code[16];
  std::snprintf(code, sizeof code, "%03d", status);
  out += "HTTP/1.1 ";
  out += code;
  out += ' ';
  out += StatusText(status);
  out += "\r\n";
  out += "Connection: close\r\n";

  // Map keys are already in byte order; X-Request-Id takes its place among
  // them with the transaction id as its one value.
  bool idWritten = false;
  const auto writeId = [&] {
    AppendField(out, kRequestIdHeader, response.TransactionID);
    idWritten = true;
  };
  for (const auto& [key, values] : response.headers.Map()) {
    if (!idWritten && key >= std::string_view(kRequestIdHeader)) writeId();
    if (key == kRequestIdHeader || IsFramingKey(key) || !IsValidKey(key)) continue;
    for (const std::string& value : values) AppendField(out, key, value);
  }
  if (!idWritten) writeId();

  out += "\r\n";
  return out;
}

}  // namespace

std::string SerializeResponse(const Response& response) {
  std::string out = SerializeResponseHead(response);
  if (response.WriteBody) {
    runtime::util::StringWriter body;
    // Writing into memory cannot fail.
    (void)response.WriteBody(body);
    out += body.Data();
  } else if (response.Body) {
    out += *response.Body;
  }
  return out;
}

// A usual answer goes out in one write. A large body, which can be the whole
// output of a script, follows its head from where it is rather than being
// copied behind it first.
Error responseSerializeRaw(const Response& response, runtime::util::Writer& out) {
  constexpr std::size_t kJoinLimit = 64 * 1024;
  if (response.WriteBody) {
    if (Error err = out.Write(SerializeResponseHead(response))) return err;
    return response.WriteBody(out);
  }
  if (!response.Body || response.Body->size() <= kJoinLimit) {
    return out.Write(SerializeResponse(response));
  }
  if (Error err = out.Write(SerializeResponseHead(response))) return err;
  return out.Write(*response.Body);
}

}  // namespace common::plugin::protocol::http
