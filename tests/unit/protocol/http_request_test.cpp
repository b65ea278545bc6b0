/*
 * Drives the HTTP request reader through a fresh server for each parse. Helper readers control
 * what the parser may consume: SegmentReader hands out bounded pieces and can forbid entering a
 * segment, and EndlessReader never ends and counts bytes consumed. The cases cover header key
 * canonicalisation, header folding and repetition, body framing by length or chunking, parse
 * errors, the header size limit, reading the body lazily after the head, and route matching in
 * registration order. Body framing errors appear only when the body is read, not from
 * ReceiveRequest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/plugin/protocol/http/request_reader.h"
#include "common/plugin/protocol/http/server.h"

namespace {

using common::plugin::protocol::Request;
using common::plugin::protocol::Route;
using common::plugin::protocol::http::CanonicalHeaderKey;
using common::plugin::protocol::http::NewServerHTTP;
using common::runtime::util::Error;
using common::runtime::util::ReadAll;
using common::runtime::util::Reader;
using common::runtime::util::StringReader;

// Hands out the given segments one read at a time, at most `step` bytes per
// read, and refuses to go past a closed gate: shows whether the parser reads
// more than it needs.
class SegmentReader : public Reader {
 public:
  // The default step of SIZE_MAX sets no limit beyond the segment's own remaining length.
  explicit SegmentReader(std::vector<std::string> segments, std::size_t step = SIZE_MAX)
      : segments_(std::move(segments)), step_(step) {}

  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override {
    // Skips segments already used up; stepping into the segment whose index equals gateAt_ fails
    // the read, so a parser that reads ahead into a gated segment makes its own call fail.
    while (index_ < segments_.size() && offset_ == segments_[index_].size()) {
      ++index_;
      offset_ = 0;
      if (index_ < segments_.size() && gateAt_ == index_) {
        return tl::unexpected(Error::New("read past the gate"));
      }
    }
    // Returning 0 signals end of stream once every segment is used up.
    if (index_ == segments_.size()) return 0;
    // Smallest of buffer room, step and bytes left: with step 7 and enough buffer room, the
    // 39-byte request head in the lazy-body test arrives as five 7-byte reads and one of 4.
    const std::size_t count = std::min({n, step_, segments_[index_].size() - offset_});
    segments_[index_].copy(buffer, count, offset_);
    offset_ += count;
    return count;
  }

  // Public so a test can open the gate after the head has been parsed.
  std::size_t gateAt_ = SIZE_MAX;  // segment index that may not be entered

 private:
  std::vector<std::string> segments_;
  std::size_t step_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

// Never ends: the prefix, then `unit` over and over.
class EndlessReader : public Reader {
 public:
  EndlessReader(std::string prefix, std::string unit)
      : text_(std::move(prefix)), unit_(std::move(unit)) {}
  // Always fills the whole buffer and never reports end, so only the parser's own size limit can
  // stop it.
  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i, ++offset_) {
      // Past the prefix, the unit repeats by index modulo its length: with a 24-byte prefix and
      // unit "a: a\r\n", offset 30 yields unit[0].
      buffer[i] =
          offset_ < text_.size() ? text_[offset_] : unit_[(offset_ - text_.size()) % unit_.size()];
    }
    return n;
  }
  // Total bytes handed out so far, used to check how far the parser read.
  std::size_t Consumed() const { return offset_; }

 private:
  std::string text_, unit_;
  std::size_t offset_ = 0;
};

// Holds ReceiveRequest's request and error pair so callers can unpack it with structured bindings.
struct Received {
  std::shared_ptr<Request> request;
  Error error;
};

// Sets up a fresh server with only a request stream; the writer is null because these tests never
// send a response.
Received Receive(std::shared_ptr<Reader> stream,
                 const std::vector<std::shared_ptr<Route>>& routes = {}) {
  auto server = NewServerHTTP();
  server->SetReqRespStream(std::move(stream), nullptr);
  if (!routes.empty()) server->RegisterRoutes(routes);
  auto [request, error] = server->ReceiveRequest();
  // Routes live in the server; keep it alive with the request for the test.
  static std::vector<std::shared_ptr<common::plugin::protocol::Server>> keep;
  keep.push_back(server);
  return {request, error};
}

Received Receive(const std::string& text) { return Receive(std::make_shared<StringReader>(text)); }

TEST(HttpRequest, CanonicalHeaderKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"x-request-id", "X-Request-Id"},
      {"CONTENT-TYPE", "Content-Type"},
      {"mirovane-plugin-task-input", "Mirovane-Plugin-Task-Input"},
      {"plugin-EXECUTION-timeout", "Plugin-Execution-Timeout"},
      {"x--y", "X--Y"},
      {"1st-thing", "1st-Thing"},
      {"_x-y", "_x-Y"},
      {"bad key", "bad key"},  // not a token: unchanged
      {"bad@key", "bad@key"},
      {"ünïcode", "ünïcode"},
  };
  // Each dash-separated word gets an upper-case first letter and lower-case rest, digits and a
  // leading underscore stay as they are, and keys containing characters outside a token (space, @,
  // non-ASCII) come back unchanged.
  for (const auto& [raw, canonical] : cases) EXPECT_EQ(CanonicalHeaderKey(raw), canonical) << raw;
}

TEST(HttpRequest, HeadersAreCanonicalRepeatedInOrderAndWithoutHost) {
  // Both CRLF and bare LF line endings must parse the same way.
  for (const std::string eol : {"\r\n", "\n"}) {
    // Values are trimmed ("   42 " gives "42"), repeated Accept lines gather under one key in
    // order, a line starting with blanks continues the previous value joined by one space, and an
    // empty value is kept as one empty string.
    const std::string text = "POST /scripting/command HTTP/1.1" + eol + "Host: localhost" + eol +
                             "x-request-id:   42 " + eol + "accept: a" + eol + "Accept: b" + eol +
                             "ACCEPT: c" + eol + "X-Folded: one" + eol + " \ttwo" + eol +
                             "Empty:" + eol + eol;
    auto [request, error] = Receive(text);
    ASSERT_FALSE(error) << error.Message();
    const auto& h = request->headers;
    EXPECT_EQ(h.GetKeyValue("X-Request-Id"), "42");
    // Lookups use the exact canonical key, so the lower-case spelling finds nothing.
    EXPECT_EQ(h.GetKeyValue("x-request-id"), "");
    EXPECT_EQ(h.GetKeyValues("Accept"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(h.GetKeyValue("X-Folded"), "one two");
    EXPECT_EQ(h.GetKeyValues("Empty"), (std::vector<std::string>{""}));
    EXPECT_FALSE(h.Has("Host"));
    EXPECT_EQ(request->Path, "/scripting/command");
    EXPECT_TRUE(request->Params.empty());
    // The X-Request-Id header by itself does not fill TransactionID here.
    EXPECT_TRUE(request->TransactionID.empty());
  }
}

TEST(HttpRequest, Bodies) {
  struct Case {
    std::string name, text, body, error;
  };
  const std::string head = "POST / HTTP/1.1\r\n";
  // Without Content-Length or chunking the body is empty even when bytes follow; chunked framing
  // skips ";name=v" extensions, reads sizes as hex ("A" is 10), drops trailers, accepts bare LF,
  // and wins over Content-Length in any letter case.
  const Case cases[] = {
      {"no framing", head + "\r\nignored", "", ""},
      {"content length", head + "Content-Length: 3\r\n\r\nabcdef", "abc", ""},
      {"zero length", head + "Content-Length: 0\r\n\r\nabc", "", ""},
      {"repeated equal lengths", head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nabc", "ab",
       ""},
      {"chunked with extension and trailer",
       head + "Transfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\nA\r\n0123456789\r\n0\r\n"
              "X-Trailer: dropped\r\n\r\nrest",
       "abc0123456789", ""},
      {"chunked beats length",
       head + "Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab",
       ""},
      {"chunked with bare line feeds", head + "Transfer-Encoding: chunked\r\n\r\n2\nab\n0\n\n",
       "ab", ""},
      {"bad chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", "",
       "invalid chunk size"},
      {"huge chunk size", head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nab\r\n",
       "", "chunk size too large"},
      {"chunk longer than announced", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", "",
       "malformed chunked encoding"},
      {"chunked cut short", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", "",
       "unexpected EOF"},
      {"chunked without last chunk", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", "",
       "unexpected EOF"},
      {"length cut short", head + "Content-Length: 10\r\n\r\nabc", "", "unexpected EOF"},
  };
  // Every case parses successfully, because framing problems surface only when the body stream is
  // read.
  for (const auto& c : cases) {
    auto [request, error] = Receive(c.text);
    ASSERT_FALSE(error) << c.name << ": " << error.Message();
    ASSERT_NE(request->Body, nullptr) << c.name;
    auto body = ReadAll(*request->Body);
    if (c.error.empty()) {
      ASSERT_TRUE(body) << c.name << ": " << body.error().Message();
      EXPECT_EQ(*body, c.body) << c.name;
    } else {
      ASSERT_FALSE(body) << c.name;
      EXPECT_NE(body.error().Message().find(c.error), std::string::npos)
          << c.name << ": " << body.error().Message();
    }
  }
}

TEST(HttpRequest, ParseErrors) {
  struct Case {
    std::string text, error;
  };
  // Empty input gives a plain "EOF" while a request cut off midway gives "unexpected EOF"; a
  // request line without three parts, a version other than the 1.0 and 1.1 accepted elsewhere, bad
  // escapes, header lines without a colon or name, and conflicting or negative lengths are
  // rejected.
  const Case cases[] = {
      {"", "EOF"},
      {"GET / HTT", "unexpected EOF"},
      {"GET / HTTP/1.1\r\nX-Request-Id: 1\r\n", "unexpected EOF"},
      {"GET /\r\n\r\n", "malformed HTTP request \"GET /\""},
      {"\r\n", "malformed HTTP request \"\""},
      {"GET / HTTP/2.0\r\n\r\n", "malformed HTTP version \"HTTP/2.0\""},
      {"G(T / HTTP/1.1\r\n\r\n", "invalid method \"G(T\""},
      {"GET scripting HTTP/1.1\r\n\r\n", "invalid request target \"scripting\""},
      {"GET /a%zz HTTP/1.1\r\n\r\n", "invalid URL escape \"%zz\""},
      {"GET /a%2 HTTP/1.1\r\n\r\n", "invalid URL escape \"%2\""},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "malformed MIME header line: no colon here"},
      {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", "malformed MIME header line: : empty name"},
      {"GET / HTTP/1.1\r\n folded: first\r\n\r\n", "malformed MIME header initial line"},
      {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "bad Content-Length \"abc\""},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "bad Content-Length \"-1\""},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "conflicting Content-Length"},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "unsupported transfer encoding"},
  };
  for (const auto& c : cases) {
    auto [request, error] = Receive(c.text);
    EXPECT_EQ(request, nullptr) << c.text;
    ASSERT_TRUE(error) << c.text;
    // Exact match here, because "EOF" is also a substring of "unexpected EOF" and a find would
    // accept either.
    if (c.error == "EOF") {
      EXPECT_EQ(error.Message(), "EOF");
    } else {
      EXPECT_NE(error.Message().find(c.error), std::string::npos)
          << c.text << " -> " << error.Message();
    }
  }
}

TEST(HttpRequest, HeaderSectionIsBounded) {
  // An endless header line, and endless short header lines, both stop at the
  // limit instead of reading on.
  for (const std::string unit : {"a", "a: a\r\n"}) {
    // One case is a single never-ending header value, the other endless short header lines; both
    // must stop at the limit, and Consumed may pass 1u << 20 (1048576) bytes by at most 8192.
    auto stream = std::make_shared<EndlessReader>("GET / HTTP/1.1\r\nX-Long: ", unit);
    auto [request, error] = Receive(stream);
    ASSERT_TRUE(error) << unit;
    EXPECT_EQ(error.Message(), "header too large");
    EXPECT_LE(stream->Consumed(), (1u << 20) + 8192u);
  }
}

TEST(HttpRequest, BodyIsReadLazilyFromTheSameStream) {
  auto stream = std::make_shared<SegmentReader>(
      std::vector<std::string>{"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", "hello world"}, 7);
  // Gating segment 1, the body, makes ReceiveRequest fail if header parsing reads beyond the blank
  // line.
  stream->gateAt_ = 1;
  auto [request, error] = Receive(stream);
  ASSERT_FALSE(error) << error.Message();
  // Opening the gate lets the body read pull the remaining bytes from the same stream.
  stream->gateAt_ = SIZE_MAX;
  auto body = ReadAll(*request->Body);
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(*body, "hello world");
}

TEST(HttpRequest, Routing) {
  int calls = 0;
  // The handler only counts calls and returns a null response with an empty error.
  auto command = std::make_shared<Route>(Route{"/scripting/command", [&](Request&) {
                                                 ++calls;
                                                 return std::make_pair(nullptr, Error());
                                               }});
  auto relative = std::make_shared<Route>(Route{"scripting/other", nullptr});
  auto later = std::make_shared<Route>(Route{"/scripting/command", nullptr});
  struct Case {
    std::string target, path;
    const Route* route;
  };
  // A target matches after dropping the query and decoding escapes (%63 is 'c'), and absolute URLs
  // match on their path; Path keeps the raw target with only the scheme lower-cased, while a
  // trailing slash, a case change, a route registered without a leading slash, or "*" find no
  // route.
  const Case cases[] = {
      {"/scripting/command", "/scripting/command", command.get()},
      {"/scripting/command?x=1", "/scripting/command?x=1", command.get()},
      {"/scripting/%63ommand", "/scripting/%63ommand", command.get()},
      {"http://agent:8080/scripting/command?x=1", "http://agent:8080/scripting/command?x=1",
       command.get()},
      {"HTTP://agent/scripting/command", "http://agent/scripting/command", command.get()},
      {"/scripting/command/", "/scripting/command/", nullptr},
      {"/Scripting/command", "/Scripting/command", nullptr},
      {"/scripting/other", "/scripting/other", nullptr},
      {"scripting/other", "", nullptr},  // not a valid target at all
      {"*", "*", nullptr},
  };
  for (const auto& c : cases) {
    auto [request, error] =
        Receive(std::make_shared<StringReader>("GET " + c.target + " HTTP/1.1\r\n\r\n"),
                {command, relative, later});
    if (c.path.empty()) {
      EXPECT_TRUE(error) << c.target;
      continue;
    }
    ASSERT_FALSE(error) << c.target << ": " << error.Message();
    EXPECT_EQ(request->Path, c.path);
    EXPECT_EQ(request->route, c.route) << c.target;
    // PathParams is present, and empty, exactly when a route matched.
    EXPECT_EQ(request->PathParams.has_value(), c.route != nullptr) << c.target;
    if (request->PathParams) {
      EXPECT_TRUE(request->PathParams->empty());
    }
  }
  auto [request, error] = Receive("GET /scripting/command HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(error);
  EXPECT_EQ(request->route, nullptr);  // no routes registered

  auto [routed, routedError] =
      Receive(std::make_shared<StringReader>("GET /scripting/command HTTP/1.1\r\n\r\n"), {command});
  ASSERT_NE(routed->route, nullptr);
  // The matched route's handler is reachable from the request and runs once.
  routed->route->Handle(*routed);
  EXPECT_EQ(calls, 1);
}

TEST(HttpRequest, LaterRegistrationsAreTriedAfterEarlierOnes) {
  // The shadowed route repeats "/a"; routes added by a later RegisterRoutes call are tried after
  // earlier ones, so the first registration keeps "/a".
  auto first = std::make_shared<Route>(Route{"/a", nullptr});
  auto second = std::make_shared<Route>(Route{"/b", nullptr});
  auto shadowed = std::make_shared<Route>(Route{"/a", nullptr});
  auto server = NewServerHTTP();
  server->RegisterRoutes({first});
  server->RegisterRoutes({second, shadowed});
  for (const auto& [target, route] :
       {std::pair{"/a", first.get()}, std::pair{"/b", second.get()}}) {
    // One server is reused, with a new request stream set before each receive.
    server->SetReqRespStream(
        std::make_shared<StringReader>(std::string("GET ") + target + " HTTP/1.0\r\n\r\n"),
        nullptr);
    auto [request, error] = server->ReceiveRequest();
    ASSERT_FALSE(error);
    EXPECT_EQ(request->route, route);
  }
}

}  // namespace
