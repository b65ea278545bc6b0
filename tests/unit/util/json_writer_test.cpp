#include <gtest/gtest.h>

#include <string>

#include "common/runtime/util/json_writer.h"

namespace common::runtime::util {
namespace {

// Starting from an empty string makes the result exactly what AppendJsonString appends.
std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(AppendJsonString, Escapes) {
  const struct {
    std::string text;
    const char* want;
  } cases[] = {
      {"plain text 123", R"("plain text 123")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
      // Valid characters of every width pass through unchanged.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       R"("a\u2028b\u2029c")"},
      // Each byte that is not part of valid UTF-8 becomes one U+FFFD.
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut-off character
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"x\xE2\x80\xA8\xFF<", R"("x\u2028\ufffd\u003c")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.text), c.want) << c.text;
}

// Plain text is skipped a word at a time: every byte that needs a look must
// be found wherever it falls within or across those words.
TEST(AppendJsonString, FindsEscapesAtEveryOffset) {
  const struct {
    std::string byte;
    std::string want;
  } cases[] = {
      {"\n", "\\n"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xff", "\\ufffd"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x80\xA8", "\\u2028"},
      {std::string(1, '\0'), "\\u0000"},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at < 20; ++at) {
      // The two fillers always total 19 bytes, so the tested byte or sequence moves through 20
      // positions in strings of equal length, including positions where a multi-byte sequence
      // straddles a word boundary.
      const std::string before(at, 'a'), after(19 - at, 'b');
      EXPECT_EQ(Quoted(before + c.byte + after), '"' + before + c.want + after + '"')
          << "byte " << c.want << " at " << at;
    }
  }
}

TEST(AppendJsonString, AppendsToWhatIsThere) {
  // AppendJsonString must add to out, not replace it.
  std::string out = "prefix:";
  AppendJsonString(out, "v");
  EXPECT_EQ(out, "prefix:\"v\"");
}

TEST(AppendJsonString, LargeTextKeepsEveryByte) {
  std::string text;
  // Every line has three bytes that need escaping, so escapes occur throughout the large input and
  // none may be dropped or duplicated.
  for (int i = 0; i < 20000; ++i) text += "line <" + std::to_string(i) + ">\n";
  const std::string out = Quoted(text);
  std::string want = "\"";
  for (int i = 0; i < 20000; ++i) want += "line \\u003c" + std::to_string(i) + "\\u003e\\n";
  want += '"';
  EXPECT_EQ(out, want);
}

// A text escaped in parts cut at JsonSafeCut must come out as it does whole:
// every cut position of texts with characters of each width, separators,
// stray continuation bytes, truncated and overlong sequences.
TEST(AppendJsonStringContent, PartsCutSafelyMatchTheWhole) {
  const std::string texts[] = {
      "plain \"text\"\n",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 end",
      "line\xe2\x80\xa8para\xe2\x80\xa9<&>",
      "\x80\x80\x80\x80\xbf lone continuations",
      "cut \xe2\x82 short \xf0\x9f\x98 and \xc3",
      "\xc0\xaf overlong \xed\xa0\x80 surrogate \xf5\x80\x80\x80 too high",
  };
  for (const std::string& text : texts) {
    std::string whole;
    AppendJsonStringContent(whole, text);
    std::string quoted;
    AppendJsonString(quoted, text);
    // AppendJsonStringContent must produce exactly the inner part of AppendJsonString's output.
    EXPECT_EQ('"' + whole + '"', quoted);
    for (std::size_t at = 0; at <= text.size(); ++at) {
      const std::size_t cut = JsonSafeCut(text, at);
      // JsonSafeCut may move the cut back by at most 3 bytes and never forward. at == text.size()
      // is included, so a cut at the very end is tested too.
      ASSERT_LE(cut, at);
      ASSERT_GE(cut + 3, at);
      std::string parts;
      AppendJsonStringContent(parts, std::string_view(text).substr(0, cut));
      AppendJsonStringContent(parts, std::string_view(text).substr(cut));
      EXPECT_EQ(parts, whole) << "cut at " << cut << " of " << text;
    }
  }
}

TEST(JsonWriter, CompactKeepsOrder) {
  std::string out;
  JsonWriter w(out);
  // Calls chain because each returns the writer. Members appear in call order, keys are escaped
  // like strings, Raw inserts its text unescaped, and Uint prints the full unsigned 64-bit
  // maximum.
  w.BeginObject()
      .Key("status")
      .String("Success")
      .Key("n")
      .Int(-42)
      .Key("u")
      .Uint(18446744073709551615ull)
      .Key("ok")
      .Bool(true)
      .Key("none")
      .Null()
      .Key("list")
      .BeginArray()
      .Int(1)
      .String("a&b")
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("raw")
      .Raw(R"({"x":[1,2]})")
      .Key("k<")
      .String("")
      .EndObject();
  EXPECT_EQ(out, R"({"status":"Success","n":-42,"u":18446744073709551615,"ok":true,"none":null,)"
                 R"("list":[1,"a\u0026b",{},[]],"raw":{"x":[1,2]},"k\u003c":""})");
}

TEST(JsonWriter, IndentedLayout) {
  std::string out;
  // The second argument sets two spaces per level. Keys are followed by ": ", empty containers
  // stay "{}" and "[]" on one line, and no newline follows the final brace.
  JsonWriter w(out, 2);
  w.BeginObject()
      .Key("a")
      .BeginObject()
      .Key("count")
      .Int(1)
      .Key("hash")
      .String("x")
      .EndObject()
      .Key("empty")
      .BeginObject()
      .EndObject()
      .Key("none")
      .BeginArray()
      .EndArray()
      .Key("list")
      .BeginArray()
      .Int(1)
      .BeginObject()
      .Key("k")
      .Bool(false)
      .EndObject()
      .EndArray()
      .EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": {\n"
            "    \"count\": 1,\n"
            "    \"hash\": \"x\"\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": false\n"
            "    }\n"
            "  ]\n"
            "}");

  std::string empty;
  // An empty top-level object is also written without any line break.
  JsonWriter(empty, 2).BeginObject().EndObject();
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace common::runtime::util
