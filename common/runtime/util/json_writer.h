// A small JSON writer: members come out in the order they are written.
//
// Strings are escaped as the agent's own JSON encoder does it: ", \, and the
// controls \n \r \t \b \f, other controls as \u00XX; <, > and & as \u003c,
// \u003e, \u0026; U+2028 and U+2029 as \u2028 and \u2029; every byte that is
// not part of valid UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common::runtime::util {

void AppendJsonString(std::string& out, std::string_view text);

// The escaped text without its quotes. A text cut into parts at JsonSafeCut
// positions comes out of its parts exactly as it does whole.
void AppendJsonStringContent(std::string& out, std::string_view text);

// A cut position at or shortly before `at` (at most three bytes) that no
// character of the text spans.
std::size_t JsonSafeCut(std::string_view text, std::size_t at);

class JsonWriter {
 public:
  // indent 0 writes compact JSON; indent N writes one member or element per
  // line, N blanks per level and ": " after keys (empty containers as {} and []).
  explicit JsonWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Uint(std::uint64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // A value that is already compact JSON text, copied unchanged.
  JsonWriter& Raw(std::string_view json);

 private:
  void BeforeValue();
  void Newline();

  struct Level {
    bool array;
    bool empty;
  };
  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace common::runtime::util
