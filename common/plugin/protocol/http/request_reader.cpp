/*
 * Parses one HTTP/1.x request from a BufferedReader in three steps. First comes the request line,
 * then the header lines, both charged against one byte budget of kMaxHeaderBytes. Then a body
 * reader is chosen by Transfer-Encoding or Content-Length. The whole header section is read before
 * the body is framed. The body reader reads on from the same buffered stream, so body bytes
 * buffered while the headers were read stay available. Host is taken out of the header list into
 * its own field.
 */
#include "common/plugin/protocol/http/request_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/plugin/protocol/http/token.h"
#include "common/runtime/util/quote.h"

namespace common::plugin::protocol::http {
namespace {

using runtime::util::QuoteText;
using LineEnd = BufferedReader::LineEnd;

// Longest chunk size line accepted, extensions included. It is a separate limit, not charged
// against the header budget.
constexpr std::size_t kMaxChunkLine = 4096;

Error Fail(std::string message) { return Error::New(std::move(message)); }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Drops the line end: CR LF, or a bare LF.
void Chomp(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // The LF is removed first, so a CR is dropped only as part of the line end. A CR in the middle
  // of the line stays.
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// One line of the header section, charged against `budget`.
tl::expected<std::string, Error> ReadHeaderLine(BufferedReader& in, std::size_t& budget,
                                                bool first) {
  std::string line;
  // The budget caps the bytes taken, so one long line cannot use more than what is left for the
  // whole header section.
  auto end = in.ReadLine(line, budget);
  if (!end) return tl::unexpected(end.error());
  switch (*end) {
    case LineEnd::kNewline:
      // Charged with the line end included: "Host: a\r\n" costs 9 bytes.
      budget -= line.size();
      Chomp(line);
      return line;
    case LineEnd::kLimit:
      return tl::unexpected(Fail("header too large"));
    case LineEnd::kEof:
      break;
  }
  // An end of stream before any byte of the first line reports plain "EOF". This tells a closed
  // connection apart from a request cut off midway.
  return tl::unexpected(Fail(first && line.empty() ? "EOF" : "unexpected EOF"));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

tl::expected<std::string, Error> Unescape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Both hex digits must exist, so "%4" at the end fails. The error quotes up to three bytes
    // from the '%'.
    const int hi = i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
    const int lo = i + 2 < path.size() ? HexValue(path[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return tl::unexpected(Fail("invalid URL escape " + QuoteText(path.substr(i, 3))));
    }
    // For example, "%2F" is 2*16+15 = 47, '/'. A decoded path can therefore contain a '/' that the
    // raw target held escaped.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

struct Target {
  std::string text;  // re-serialised
  std::string path;  // decoded, for routing
};

// Origin-form ("/path?query"), "*" and absolute-form ("scheme://host/path").
tl::expected<Target, Error> ParseTarget(std::string_view raw) {
  const auto invalid = [&] {
    return tl::unexpected(Fail("invalid request target " + QuoteText(raw)));
  };
  // An empty target, as in "GET  HTTP/1.1" with two spaces, fails here.
  if (raw.empty() || std::any_of(raw.begin(), raw.end(), [](char c) {
        return IsControl(static_cast<unsigned char>(c)) || c == ' ';
      })) {
    return invalid();
  }
  Target target{std::string(raw), {}};
  std::string_view rawPath;
  if (raw == "*") {
    rawPath = raw;
  } else if (raw.front() == '/') {
    // In origin form the path ends at the first '?': "/a%20b?x=1" routes on "/a b".
    rawPath = raw.substr(0, raw.find('?'));
  } else {
    // Anything else must be in absolute form. The scheme is a letter followed by letters, digits,
    // '+', '-' or '.', and then "://".
    const auto colon = raw.find("://");
    const std::string_view scheme = raw.substr(0, colon);
    const bool schemeOk =
        colon != std::string_view::npos && !scheme.empty() &&
        std::isalpha(static_cast<unsigned char>(scheme.front())) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!schemeOk) return invalid();
    // Schemes compare without case; the URL text carries them in lower case.
    std::transform(target.text.begin(), target.text.begin() + static_cast<std::ptrdiff_t>(colon),
                   target.text.begin(), [](char c) {
                     return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                   });
    const std::string_view afterAuthority = raw.substr(colon + 3);
    const auto pathStart = afterAuthority.find_first_of("/?");
    if (pathStart != std::string_view::npos) {
      rawPath = afterAuthority.substr(pathStart);
      rawPath = rawPath.substr(0, rawPath.find('?'));
    }
  }
  auto path = Unescape(rawPath);
  if (!path) return tl::unexpected(path.error());
  target.path = std::move(*path);
  return target;
}

bool ValidProto(std::string_view proto) {
  // Exactly "HTTP/1." plus one digit. "HTTP/1.1" passes, while "HTTP/2.0" and "HTTP/1.10" fail.
  return proto.size() == 8 && proto.substr(0, 7) == "HTTP/1." && proto[7] >= '0' && proto[7] <= '9';
}

Error ParseRequestLine(const std::string& line, ParsedRequest& request) {
  const auto sp1 = line.find(' ');
  // The method ends at the first space and the target at the second. Everything after that is the
  // version, so any further space lands inside Proto and fails ValidProto.
  const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return Fail("malformed HTTP request " + QuoteText(line));
  request.Method = line.substr(0, sp1);
  request.Proto = line.substr(sp2 + 1);
  if (!IsToken(request.Method)) return Fail("invalid method " + QuoteText(request.Method));
  if (!ValidProto(request.Proto)) return Fail("malformed HTTP version " + QuoteText(request.Proto));
  // sp2 - sp1 - 1 is the length of the target. "GET /x HTTP/1.1" has spaces at 3 and 6, which
  // gives "/x".
  auto target = ParseTarget(std::string_view(line).substr(sp1 + 1, sp2 - sp1 - 1));
  if (!target) return target.error();
  request.Target = std::move(target->text);
  request.Path = std::move(target->path);
  return {};
}

// Header lines as received, with obsolete line folding joined by one space.
tl::expected<std::vector<std::string>, Error> ReadHeaderLines(BufferedReader& in,
                                                              std::size_t& budget) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = ReadHeaderLine(in, budget, false);
    if (!line) return tl::unexpected(line.error());
    if (line->empty()) return lines;
    // A line that opens with a blank continues the previous one. Blanks at the join collapse into
    // one space, so "X: a " followed by "\tb" becomes "X: a b".
    if (line->front() == ' ' || line->front() == '\t') {
      if (lines.empty()) {
        return tl::unexpected(Fail("malformed MIME header initial line: " + *line));
      }
      std::string& previous = lines.back();
      previous.erase(previous.find_last_not_of(" \t") + 1);
      previous += ' ';
      previous += Trim(*line);
      continue;
    }
    lines.push_back(std::move(*line));
  }
}

Error AddHeaderLine(const std::string& line, ParsedRequest& request) {
  const auto colon = line.find(':');
  const std::string_view name = std::string_view(line).substr(0, colon);
  // A name must be non-empty and free of control bytes. Spaces are not checked here, and
  // CanonicalHeaderKey leaves such a name unchanged.
  if (colon == std::string::npos || name.empty() ||
      std::any_of(name.begin(), name.end(),
                  [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
    return Fail("malformed MIME header line: " + line);
  }
  const std::string key = CanonicalHeaderKey(name);
  std::string value(Trim(std::string_view(line).substr(colon + 1)));
  // Host stays out of the header list. The first non-empty Host value is kept and later ones are
  // dropped.
  if (key == "Host") {
    if (request.Host.empty()) request.Host = std::move(value);
    return {};
  }
  request.headers.AddKeyValue(key, std::move(value));
  return {};
}

// Body of a request with neither framing header, or with length 0. It ends at once.
class EmptyBody final : public runtime::util::Reader {
 public:
  tl::expected<std::size_t, Error> Read(char*, std::size_t) override { return 0; }
};

// Reads exactly length bytes from the shared stream and never reads past them, so the bytes of
// whatever follows stay buffered. An early end of stream becomes "unexpected EOF", and the first
// error is repeated on every later call.
class LengthBody final : public runtime::util::Reader {
 public:
  LengthBody(std::shared_ptr<BufferedReader> in, std::uint64_t length)
      : in_(std::move(in)), remaining_(length) {}

  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override {
    if (error_) return tl::unexpected(error_);
    if (remaining_ == 0 || n == 0) return 0;
    // Asks for at most what remains: n 4096 with 10 bytes left reads 10.
    auto got = in_->Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_)));
    if (!got)
      error_ = got.error();
    else if (*got == 0)
      error_ = Fail("unexpected EOF");
    if (error_) return tl::unexpected(error_);
    remaining_ -= *got;
    return *got;
  }

 private:
  std::shared_ptr<BufferedReader> in_;
  std::uint64_t remaining_;
  Error error_;
};

// Decodes chunked framing one Read at a time, walking through the size line, the data, the line
// end after the data and finally the trailer. Data bytes are returned as soon as some arrive. A
// Read with n 0 returns at once without advancing. Once an error is stored, every later Read
// returns it.
class ChunkedBody final : public runtime::util::Reader {
 public:
  explicit ChunkedBody(std::shared_ptr<BufferedReader> in) : in_(std::move(in)) {}

  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override {
    if (n == 0) return 0;
    // States that consume only framing loop on. Only kData and kDone return a count.
    while (!error_) {
      switch (state_) {
        case State::kSize:
          error_ = ReadSize();
          break;
        case State::kData: {
          auto got =
              in_->Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_)));
          if (!got)
            error_ = got.error();
          else if (*got == 0)
            error_ = Fail("unexpected EOF");
          if (error_) break;
          remaining_ -= *got;
          // After the last byte of a chunk, its line end must be read before the next size line.
          if (remaining_ == 0) state_ = State::kDataEnd;
          return *got;
        }
        case State::kDataEnd:
          error_ = ReadDataEnd();
          break;
        case State::kTrailer:
          error_ = ReadTrailer();
          break;
        case State::kDone:
          return 0;
      }
    }
    return tl::unexpected(error_);
  }

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer, kDone };

  // "SIZE[;extensions]" in hexadecimal; the extensions mean nothing here.
  Error ReadSize() {
    std::string line;
    auto end = in_->ReadLine(line, kMaxChunkLine);
    if (!end) return end.error();
    if (*end == LineEnd::kEof) return Fail("unexpected EOF");
    if (*end == LineEnd::kLimit) return Fail("chunk size line too long");
    Chomp(line);
    // Extensions after ';' and surrounding blanks are dropped: "1a;x=y\r\n" gives size 0x1a, 26
    // bytes.
    const std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
    if (size.empty()) return Fail("invalid chunk size " + QuoteText(line));
    // At most 15 hex digits is at most 60 bits, so value * 16 + digit cannot overflow 64 bits.
    if (size.size() > 15) return Fail("chunk size too large " + QuoteText(line));
    std::uint64_t value = 0;
    for (char c : size) {
      const int digit = HexValue(c);
      if (digit < 0) return Fail("invalid chunk size " + QuoteText(line));
      value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    remaining_ = value;
    // Size 0 marks the last chunk, and the trailer follows instead of data.
    state_ = value == 0 ? State::kTrailer : State::kData;
    return {};
  }

  Error ReadDataEnd() {
    std::string line;
    // Limit 2 admits only "\r\n" or "\n". Anything else fails, including data that runs longer
    // than the size announced.
    auto end = in_->ReadLine(line, 2);
    if (!end) return end.error();
    if (*end == LineEnd::kEof) return Fail("unexpected EOF");
    if (line != "\r\n" && line != "\n") return Fail("malformed chunked encoding");
    state_ = State::kSize;
    return {};
  }

  // Trailer fields are read to find the end of the body and then dropped.
  Error ReadTrailer() {
    for (;;) {
      std::string line;
      // All trailer lines share one budget of kMaxHeaderBytes, separate from the header budget.
      auto end = in_->ReadLine(line, trailerBudget_);
      if (!end) return end.error();
      if (*end == LineEnd::kEof) return Fail("unexpected EOF");
      if (*end == LineEnd::kLimit) return Fail("trailer too large");
      trailerBudget_ -= line.size();
      Chomp(line);
      if (line.empty()) {
        state_ = State::kDone;
        return {};
      }
    }
  }

  std::shared_ptr<BufferedReader> in_;
  State state_ = State::kSize;
  std::uint64_t remaining_ = 0;
  std::size_t trailerBudget_ = kMaxHeaderBytes;
  Error error_;
};

tl::expected<std::shared_ptr<runtime::util::Reader>, Error> FrameBody(
    const ParsedRequest& request, std::shared_ptr<BufferedReader> in) {
  // When Transfer-Encoding is present, Content-Length is not looked at.
  const auto encodings = request.headers.GetKeyValues("Transfer-Encoding");
  if (!encodings.empty()) {
    // Only "chunked" alone is understood; anything else would leave the end
    // of the body unknown.
    std::vector<std::string_view> codings;
    for (const std::string& value : encodings) {
      std::string_view rest = value;
      for (;;) {
        const auto comma = rest.find(',');
        // Values are split at commas, blanks are trimmed and empty items skipped. So "gzip,
        // chunked", or "chunked" sent in two headers, gives two codings and fails.
        if (auto coding = Trim(rest.substr(0, comma)); !coding.empty()) codings.push_back(coding);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    if (codings.size() != 1 || !EqualFold(codings.front(), "chunked")) {
      return tl::unexpected(Fail("unsupported transfer encoding: " + QuoteText(encodings.front())));
    }
    return std::make_shared<ChunkedBody>(std::move(in));
  }

  const auto lengths = request.headers.GetKeyValues("Content-Length");
  if (lengths.empty()) return std::make_shared<EmptyBody>();
  const std::string_view first = Trim(lengths.front());
  // Repeated Content-Length values are accepted only when all are equal after trimming: "5" and "
  // 5" pass, but "5" and "6" fail.
  for (const std::string& value : lengths) {
    if (Trim(value) != first) {
      return tl::unexpected(Fail("conflicting Content-Length values " + QuoteText(first) + " and " +
                                 QuoteText(Trim(value))));
    }
  }
  // At most 18 decimal digits keeps the value below 10^18, well within uint64_t, so stoull cannot
  // overflow.
  if (first.empty() || first.size() > 18 ||
      !std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return tl::unexpected(Fail("bad Content-Length " + QuoteText(first)));
  }
  const std::uint64_t length = std::stoull(std::string(first));
  if (length == 0) return std::make_shared<EmptyBody>();
  return std::make_shared<LengthBody>(std::move(in), length);
}

}  // namespace

// Upper-cases the first letter and each letter after '-', and lower-cases the rest:
// "content-LENGTH" becomes "Content-Length". A name that is not a token comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name) {
  std::string key(name);
  if (!IsToken(name)) return key;
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return key;
}

tl::expected<ParsedRequest, Error> ReadRequest(std::shared_ptr<BufferedReader> in) {
  // One budget covers the request line and all header lines together.
  std::size_t budget = kMaxHeaderBytes;
  ParsedRequest request;

  auto requestLine = ReadHeaderLine(*in, budget, true);
  if (!requestLine) return tl::unexpected(requestLine.error());
  if (Error err = ParseRequestLine(*requestLine, request)) return tl::unexpected(err);

  auto lines = ReadHeaderLines(*in, budget);
  if (!lines) return tl::unexpected(lines.error());
  for (const std::string& line : *lines) {
    if (Error err = AddHeaderLine(line, request)) return tl::unexpected(err);
  }

  // The stream passes to the body reader, which carries on from where the header section ended.
  auto body = FrameBody(request, std::move(in));
  if (!body) return tl::unexpected(body.error());
  request.Body = std::move(*body);
  return request;
}

}  // namespace common::plugin::protocol::http
