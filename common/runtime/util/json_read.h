// Strict JSON reading for the records the plugin reads (configuration, task
// message): members are matched to fields the way the agent's own encoder
// expects, and a value of the wrong type is an error that names the field.
//
// Binding an object to fields:
//   std::string name; std::int64_t count = 0;
//   Error err = BindJsonObject(value, {JsonString("name", name), JsonInt64("count", count)});
// - each member is matched to a field key without regard to ASCII letter case,
//   an exact match preferred; members that match no field are ignored;
// - members are applied in input order, so a later duplicate wins;
// - null leaves the field as it was (its empty value);
// - a wrong JSON type stops the binding with an error such as
//   "json: cannot unmarshal string into field script.sendIdenticalCounter of type int64".
// A field whose reading is special (a level word, a list) is a JsonField with
// its own read function; it can use JsonTypeError for a consistent message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "common/runtime/util/error.h"
#include "common/runtime/util/timefmt.h"

namespace common::runtime::util {

// Objects keep every member in input order, duplicates included, so that
// binding can apply them the way they were written.
using JsonValue = nlohmann::ordered_json;

// The whole text must be one JSON value (white space around it allowed).
tl::expected<JsonValue, Error> ParseJsonDocument(std::string_view text);
// Reads the first JSON value; whatever follows it is not examined.
tl::expected<JsonValue, Error> ParseFirstJsonValue(std::string_view text);

// One field of a record. `read` gets the member's value (never null: null
// keeps the field) and the field path for error messages.
struct JsonField {
  std::string key;
  std::function<Error(const JsonValue& value, const std::string& path)> read;
};
using JsonFields = std::vector<JsonField>;

// Binds an object to fields. `path` prefixes field names in errors (empty at
// the top level); `typeName` names the record when `value` is not an object.
// Null binds nothing.
Error BindJsonObject(const JsonValue& value, const JsonFields& fields, const std::string& path = {},
                     std::string_view typeName = "object");

// "json: cannot unmarshal <kind of value> into field <path> of type <typeName>"
// ("into value of type ..." when the path is empty).
Error JsonTypeError(const JsonValue& value, std::string_view path, std::string_view typeName);

// Field readers. The targets must outlive the binding.
JsonField JsonString(std::string key, std::string& target);
JsonField JsonInt64(std::string key, std::int64_t& target);  // whole numbers only
JsonField JsonInt(std::string key, int& target);             // whole numbers in int's range
JsonField JsonBool(std::string key, bool& target);
// An RFC 3339 date-time string with a zone; kept in the zone it was written in.
JsonField JsonTime(std::string key, Time& target);
// A nested record, bound to its own fields.
JsonField JsonObject(std::string key, std::string typeName, JsonFields fields);

}  // namespace common::runtime::util
