/*
 * Exercises the JSON reading helpers. ParseJsonDocument accepts exactly one value,
 * ParseFirstJsonValue takes only the first one, and BindJsonObject fills members through a list of
 * field descriptors. Record supplies such a list bound to its own members, and Bind parses and
 * then binds with "Record" as the type name for error messages. Keys match without case, nulls
 * leave values alone, and errors name the dotted field path and the expected type.
 */
#include "common/runtime/util/json_read.h"

#include <gtest/gtest.h>

namespace common::runtime::util {
namespace {

struct Inner {
  std::string name;
  std::int64_t count = 0;
};

struct Record {
  std::string text;
  std::int64_t big = 0;
  int small = 0;
  bool flag = false;
  Time when;
  Inner inner;

  // The descriptors refer to this record's members, so binding writes into it. The nested object
  // carries its own list and the type name Inner.
  JsonFields Fields() {
    return {JsonString("text", text),
            JsonInt64("big", big),
            JsonInt("small", small),
            JsonBool("flag", flag),
            JsonTime("when", when),
            JsonObject("inner", "Inner",
                       {JsonString("name", inner.name), JsonInt64("count", inner.count)})};
  }
};

// A parse error is returned without binding. The empty path prefix makes top-level fields appear
// by bare name in errors.
Error Bind(std::string_view json, Record& record) {
  auto value = ParseJsonDocument(json);
  if (!value) return value.error();
  return BindJsonObject(*value, record.Fields(), "", "Record");
}

TEST(JsonParse, DocumentMustBeOneValue) {
  EXPECT_TRUE(ParseJsonDocument(" {\"a\":1} \n"));
  // Trailing data, a second value, empty input, a missing value, a trailing comma and single
  // quotes are all rejected. The message must not carry the underlying library's exception text.
  for (const char* bad : {"{\"a\":1} x", "{\"a\":1}{}", "", "{\"a\":}", "[1,]", "{'a':1}"}) {
    auto parsed = ParseJsonDocument(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().Message().find("[json.exception"), std::string::npos);
  }
}

TEST(JsonParse, FirstValueIgnoresWhatFollows) {
  auto parsed = ParseFirstJsonValue("{\"a\":1} trailing garbage {");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"], 1);
  EXPECT_FALSE(ParseFirstJsonValue("  "));
  EXPECT_FALSE(ParseFirstJsonValue("{\"a\":"));
}

TEST(JsonBind, FillsEveryKindOfField) {
  Record r;
  // -9007199254740993 is one below -2^53 and has no exact double, so it must stay on an integer
  // path. The time has both a fraction and an offset.
  ASSERT_FALSE(Bind(R"({"text":"a<b","big":-9007199254740993,"small":7,"flag":true,
                        "when":"2019-03-07T09:10:00.5+02:00","inner":{"name":"n","count":3}})",
                    r));
  EXPECT_EQ(r.text, "a<b");
  EXPECT_EQ(r.big, -9007199254740993);
  EXPECT_EQ(r.small, 7);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.when, Time::FromUnix(1551942600, 500000000));
  EXPECT_EQ(r.inner.name, "n");
  EXPECT_EQ(r.inner.count, 3);
}

// Each member goes to the field whose name matches exactly or, failing that, matches ignoring
// case. Members apply in order, so a later one wins. Null leaves the value as it was, and unknown
// members of any shape are skipped.
TEST(JsonBind, KeysMatchWithoutCaseExactPreferredLaterWins) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"TEXT":"upper"})", "upper"},
      {R"({"Text":"folded","text":"exact"})", "exact"},
      // An exact member name picks its own field even when a folded one exists.
      {R"({"text":"first","TEXT":"second"})", "second"},
      {R"({"text":"a","Text":"b","text":"c"})", "c"},
      {R"({"text":"kept","text":null})", "kept"},
      {R"({"unknown":{"deep":[1,2]},"text":"x"})", "x"},
  };
  for (const auto& c : cases) {
    Record r;
    ASSERT_FALSE(Bind(c.json, r)) << c.json;
    EXPECT_EQ(r.text, c.want) << c.json;
  }
}

// Both members fold to both fields, yet each lands in the field of its exact name.
TEST(JsonBind, ExactMatchPreferredOverFoldedField) {
  std::string lower, upper;
  auto value = ParseJsonDocument(R"({"ID":"x","id":"y"})");
  ASSERT_TRUE(value);
  ASSERT_FALSE(BindJsonObject(*value, {JsonString("id", lower), JsonString("ID", upper)}));
  EXPECT_EQ(lower, "y");
  EXPECT_EQ(upper, "x");
}

TEST(JsonBind, NullKeepsEmptyValues) {
  Record r;
  ASSERT_FALSE(Bind(R"({"text":null,"big":null,"flag":null,"when":null,"inner":null})", r));
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.big, 0);
  EXPECT_TRUE(r.when.IsZero());
  EXPECT_EQ(r.inner.name, "");
  // A null document binds nothing and is not an error.
  EXPECT_FALSE(BindJsonObject(JsonValue(nullptr), r.Fields()));
}

TEST(JsonBind, WrongTypesNameTheField) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A number that does not fit is shown with its value. 1e2 appears as 100.0, and 3000000000 fails
  // for small's int type although it would fit int64.
  const Case cases[] = {
      {R"({"big":"2"})", "json: cannot unmarshal string into field big of type int64"},
      {R"({"big":1.5})", "json: cannot unmarshal number 1.5 into field big of type int64"},
      {R"({"big":1e2})", "json: cannot unmarshal number 100.0 into field big of type int64"},
      {R"({"big":18446744073709551615})",
       "json: cannot unmarshal number 18446744073709551615 into field big of type int64"},
      {R"({"small":3000000000})",
       "json: cannot unmarshal number 3000000000 into field small of type int"},
      {R"({"text":1})", "json: cannot unmarshal number into field text of type string"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into field flag of type bool"},
      {R"({"inner":[]})", "json: cannot unmarshal array into field inner of type Inner"},
      {R"({"inner":{"count":false}})",
       "json: cannot unmarshal bool into field inner.count of type int64"},
      {R"({"when":5})", "json: cannot unmarshal number into field when of type time"},
      {R"("top")", "json: cannot unmarshal string into value of type Record"},
  };
  for (const auto& c : cases) {
    Record r;
    Error err = Bind(c.json, r);
    ASSERT_TRUE(err) << c.json;
    EXPECT_EQ(err.Message(), c.error);
  }
}

TEST(JsonBind, TimeNeedsRfc3339WithZone) {
  // A space separator, a missing zone and an empty string are each rejected as a time.
  for (const char* bad : {R"({"when":"2019-03-07 09:10:00"})", R"({"when":"2019-03-07T09:10:00"})",
                          R"({"when":""})"}) {
    Record r;
    EXPECT_TRUE(Bind(bad, r)) << bad;
  }
}

}  // namespace
}  // namespace common::runtime::util
