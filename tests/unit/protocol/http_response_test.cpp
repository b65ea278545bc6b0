/*
 * Checks the exact bytes of serialized HTTP responses and how the server writes them.
 * SerializeResponse maps a Response's status, transaction id, headers and optional body to wire
 * text. SendResponse writes that text through the writer set with SetReqRespStream, and
 * RecordingWriter keeps each Write call apart so the tests can count writes and inject a failure.
 * The cases cover header cleanup and ordering, fields that are never written, error responses,
 * splitting a large body into its own write, and failed or missing writers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/plugin/protocol/http/response_writer.h"
#include "common/plugin/protocol/http/server.h"

namespace {

using common::plugin::protocol::Response;
using common::plugin::protocol::http::NewServerHTTP;
using common::plugin::protocol::http::SerializeResponse;
using common::runtime::util::Error;
using common::runtime::util::Writer;

// Keeps every Write call apart: the head goes out first, and a failed write
// stops the response there.
class RecordingWriter : public Writer {
 public:
  // Records every call and returns failWith, which is an empty Error and so a success unless a
  // test sets it.
  Error Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return failWith;
  }
  std::string Joined() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
  std::vector<std::string> writes;
  Error failWith;
};

TEST(HttpResponse, ExactBytes) {
  struct Case {
    std::string name;
    Response response;
    std::string wire;
  };
  // Builds a Response from a status, transaction id, header fields set key by key and an optional
  // body.
  const auto make = [](int status, std::string id,
                       std::vector<std::pair<std::string, std::vector<std::string>>> fields,
                       std::optional<std::string> body) {
    Response r;
    r.Status = status;
    r.TransactionID = std::move(id);
    for (auto& [key, values] : fields) r.headers.SetKeyValues(key, values);
    r.Body = std::move(body);
    return r;
  };
  // Status 0 becomes 200, keys are written in byte order with one line per value, X-Request-Id
  // always comes from TransactionID, CR and LF in values become spaces and outer blanks are
  // trimmed ("a\r\nb " gives "a  b"), framing fields and broken or empty keys are dropped, an
  // unknown status gets an empty phrase, a small status is padded to three digits (7 gives "007"),
  // and the body follows the blank line with no Content-Length.
  const Case cases[] = {
      {"status 0 is 200, id always present", make(0, "", {}, std::nullopt),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
      {"values lose line breaks and outer blanks",
       make(200, "", {{"Content-Type", {"a\r\nb "}}, {"X-Blank", {" \t\r\n"}}}, std::nullopt),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: a  b\r\nX-Blank: \r\n"
       "X-Request-Id: \r\n\r\n"},
      {"keys in byte order, one line per value, id replaced",
       make(404, "tid-1",
            {{"X-Request-Id", {"stale", "other"}},
             {"Mirovane-Plugin-Error-Code", {"ErrInvalidPluginPath"}},
             {"Zz", {"1", "2"}},
             {"Mirovane-Plugin-Broker-Path", {"/errors"}},
             {"Content-Type", {"text/plain"}},
             {"X-A", {"x"}}},
            "body\n"),
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
       "Mirovane-Plugin-Broker-Path: /errors\r\nMirovane-Plugin-Error-Code: "
       "ErrInvalidPluginPath\r\nX-A: x\r\nX-Request-Id: tid-1\r\nZz: 1\r\nZz: 2\r\n\r\nbody\n"},
      {"framing fields and broken keys are never written",
       make(500, "",
            {{"Content-Length", {"99"}},
             {"Transfer-Encoding", {"chunked"}},
             {"Trailer", {"X"}},
             {"Bad\r\nKey", {"v"}},
             {"", {"v"}}},
            ""),
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
      {"status without a phrase", make(299, "", {}, std::nullopt),
       "HTTP/1.1 299 \r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
      {"small status padded", make(7, "", {}, std::nullopt),
       "HTTP/1.1 007 \r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SerializeResponse(c.response), c.wire) << c.name;
}

TEST(HttpResponse, TimeoutErrorResponseOnTheWire) {
  Response r;
  // SetError adds a text/plain content type and the error-code header carrying the error's
  // message, which is also the body.
  r.SetError(500, Error::New("ErrRequestNotReceive"));
  r.headers.SetKeyValue("Mirovane-Plugin-Broker-Path", "/errors");

  auto out = std::make_shared<RecordingWriter>();
  auto server = NewServerHTTP();
  server->SetReqRespStream(nullptr, out);
  ASSERT_FALSE(server->SendResponse(r));
  EXPECT_EQ(out->Joined(),
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
            "Content-Type: text/plain\r\nMirovane-Plugin-Broker-Path: /errors\r\n"
            "Mirovane-Plugin-Error-Code: ErrRequestNotReceive\r\nX-Request-Id: \r\n\r\n"
            "ErrRequestNotReceive");
  // The head and this short body are joined into a single Write.
  EXPECT_EQ(out->writes.size(), 1u) << "a usual answer goes out in one write";
}

TEST(HttpResponse, LargeBodyFollowsItsHeadUncopied) {
  Response r;
  // A 200 KiB body is sent as a second write equal to the body, and the two writes together still
  // match SerializeResponse.
  r.Body = std::string(200 * 1024, 'x');
  auto out = std::make_shared<RecordingWriter>();
  auto server = NewServerHTTP();
  server->SetReqRespStream(nullptr, out);
  ASSERT_FALSE(server->SendResponse(r));
  ASSERT_EQ(out->writes.size(), 2u);
  EXPECT_EQ(out->writes[1], *r.Body);
  EXPECT_EQ(out->Joined(), SerializeResponse(r));
}

TEST(HttpResponse, WriteErrorIsReturned) {
  auto out = std::make_shared<RecordingWriter>();
  out->failWith = Error::New("broken pipe");
  auto server = NewServerHTTP();
  server->SetReqRespStream(nullptr, out);
  Response withBody;
  withBody.Body = "body";
  // The first Write fails, so SendResponse returns that error and never writes the body.
  EXPECT_EQ(server->SendResponse(withBody).Message(), "broken pipe");
  EXPECT_EQ(out->writes.size(), 1u) << "nothing is written after a failed write";

  // With no writer set, SendResponse returns an error.
  server->SetReqRespStream(nullptr, nullptr);
  EXPECT_TRUE(server->SendResponse(Response{}));
}

}  // namespace
