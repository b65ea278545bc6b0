/*
 * Parses JSON text into an order-keeping document and binds its objects to caller-supplied field
 * readers. Parse drives the library's event parser into DocumentBuilder, which keeps a stack of
 * pointers to the containers still open and places each value under the top one. BindJsonObject
 * walks an object's members in order, looks each up with FindField, and hands non-null values to
 * the matching field's read function, which writes into a target bound by reference. The Json*
 * factories build those read functions; the number readers share ReadInteger, and wrong-type
 * failures go through JsonTypeError so messages agree.
 */
#include "common/runtime/util/json_read.h"

#include <limits>
#include <utility>

#include "common/runtime/util/format.h"

namespace common::runtime::util {

namespace {

// Builds the document from parser events. Unlike the library's own builder it
// appends every object member, so a duplicate key does not overwrite an
// earlier member in place but stays where it was written.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(JsonValue& root) : root_(root) {}

  bool null() { return Add(JsonValue(nullptr)); }
  bool boolean(bool value) { return Add(JsonValue(value)); }
  bool number_integer(JsonValue::number_integer_t value) { return Add(JsonValue(value)); }
  bool number_unsigned(JsonValue::number_unsigned_t value) { return Add(JsonValue(value)); }
  bool number_float(JsonValue::number_float_t value, const std::string&) {
    return Add(JsonValue(value));
  }
  bool string(std::string& value) { return Add(JsonValue(std::move(value))); }
  bool binary(JsonValue::binary_t& value) { return Add(JsonValue(std::move(value))); }
  bool start_object(std::size_t) { return Open(JsonValue::object()); }
  // Only appends a member holding null; the value event that follows fills it through Place, which
  // writes to the last member. For {"a":1,"a":2} the object ends with two members named a, in that
  // order.
  bool key(std::string& name) {
    auto& members = open_.back()->get_ref<JsonValue::object_t&>();
    members.emplace_back(std::move(name), nullptr);
    return true;
  }
  // Closing only pops the stack: Open already placed the container in its parent before pushing
  // it.
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(JsonValue::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  // Returning false makes sax_parse stop and report failure, which Parse turns into an error
  // carrying this message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    error_ = e.what();
    // The library prefixes its messages with "[json.exception.parse_error.101] ".
    if (const auto end = error_.find("] ");
        !error_.empty() && error_[0] == '[' && end != std::string::npos) {
      // Drops the bracketed tag and the blank after it, keeping only the text that follows the
      // first "] ".
      error_.erase(0, end + 2);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser is: the root, the next array element, or
  // the member whose key was just read.
  JsonValue* Place(JsonValue&& value) {
    // The first value with nothing open is the document itself, so a scalar document such as 42
    // goes straight into root_.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<JsonValue::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    auto& members = parent.get_ref<JsonValue::object_t&>();
    // Inside an object the parser sends key before each value, so members.back() is the member
    // that key just appended.
    members.back().second = std::move(value);
    return &members.back().second;
  }
  bool Add(JsonValue&& value) {
    Place(std::move(value));
    return true;
  }
  // A container's address stays valid while it is open: its parent only grows
  // after it is closed.
  bool Open(JsonValue&& container) {
    // The pointer pushed is the container's address inside its parent or root_, so later events
    // write into the tree itself.
    open_.push_back(Place(std::move(container)));
    return true;
  }

  JsonValue& root_;
  std::vector<JsonValue*> open_;
  std::string error_;
};

// With strict true sax_parse rejects anything but white space after the value; with false it stops
// after the first value. On failure the partly built root is dropped and only the message is
// returned.
tl::expected<JsonValue, Error> Parse(std::string_view text, bool strict) {
  JsonValue root;
  DocumentBuilder builder(root);
  if (!JsonValue::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::json::input_format_t::json, strict)) {
    return tl::unexpected(Error::New(builder.error()));
  }
  return root;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Returns the first field whose key equals name exactly, else the first that matches ignoring
// ASCII case, else null. With fields "ID" and "id", member "Id" binds to "ID" and member "id" to
// "id".
const JsonField* FindField(const JsonFields& fields, std::string_view name) {
  const JsonField* folded = nullptr;
  for (const auto& field : fields) {
    if (field.key == name) return &field;
    if (folded == nullptr && EqualFold(field.key, name)) folded = &field;
  }
  return folded;
}

// Integer, unsigned and float all read as "number" in messages; types not listed fall back on the
// library's own type name.
std::string Kind(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::string:
      return "string";
    case JsonValue::value_t::boolean:
      return "bool";
    case JsonValue::value_t::array:
      return "array";
    case JsonValue::value_t::object:
      return "object";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
      return "number";
    default:
      return value.type_name();
  }
}

// A number that is not whole or does not fit names itself, as in "number 1.5".
Error NumberRangeError(const JsonValue& value, std::string_view path, std::string_view typeName) {
  // dump() prints the number as JSON text, so 1.5 for field count gives "json: cannot unmarshal
  // number 1.5 into field count of type int64"; an empty path reads "into value".
  const std::string target =
      path.empty() ? std::string("value") : Format("field %s", std::string(path));
  return Error::New(Format("json: cannot unmarshal number %s into %s of type %s", value.dump(),
                           target, std::string(typeName)));
}

Error ReadInteger(const JsonValue& value, const std::string& path, std::string_view typeName,
                  std::int64_t lowest, std::int64_t highest, std::int64_t& out) {
  // is_number_integer is also true for unsigned values, so the second test keeps this branch to
  // values held as signed; both bounds apply here.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto n = value.get<std::int64_t>();
    if (n < lowest || n > highest) return NumberRangeError(value, path, typeName);
    out = n;
    return {};
  }
  // Only the upper bound is checked, since an unsigned value is never negative and each caller
  // passes a lowest below zero. For int, 3000000000 exceeds 2147483647 and fails as out of range.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(highest)) return NumberRangeError(value, path, typeName);
    out = static_cast<std::int64_t>(n);
    return {};
  }
  // A float is rejected even when whole, so 2.0 or 1e3 fails with the range message rather than
  // binding.
  if (value.is_number_float()) return NumberRangeError(value, path, typeName);
  // Strings, bools, arrays and objects get the wrong-type message instead.
  return JsonTypeError(value, path, typeName);
}

// Path "script" and key "count" give "script.count"; at the top level the key stands alone.
std::string FieldPath(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string full = path;
  full += '.';
  full += key;
  return full;
}

}  // namespace

tl::expected<JsonValue, Error> ParseJsonDocument(std::string_view text) {
  return Parse(text, true);
}

tl::expected<JsonValue, Error> ParseFirstJsonValue(std::string_view text) {
  return Parse(text, false);
}

Error JsonTypeError(const JsonValue& value, std::string_view path, std::string_view typeName) {
  if (path.empty()) {
    return Error::New(Format("json: cannot unmarshal %s into value of type %s", Kind(value),
                             std::string(typeName)));
  }
  return Error::New(Format("json: cannot unmarshal %s into field %s of type %s", Kind(value),
                           std::string(path), std::string(typeName)));
}

Error BindJsonObject(const JsonValue& value, const JsonFields& fields, const std::string& path,
                     std::string_view typeName) {
  // A null record is not an error and binds nothing, so every target keeps its value.
  if (value.is_null()) return {};
  if (!value.is_object()) return JsonTypeError(value, path, typeName);
  for (const auto& [name, member] : value.get_ref<const JsonValue::object_t&>()) {
    const JsonField* field = FindField(fields, name);
    // Members no field claims, and null values, are skipped without error.
    if (field == nullptr || member.is_null()) continue;
    // The first failing field stops binding, and fields bound before it keep their new values. The
    // path uses the field's key rather than the member's spelling, so member "COUNT" is reported
    // under key "count".
    if (Error err = field->read(member, FieldPath(path, field->key))) return err;
  }
  return {};
}

JsonField JsonString(std::string key, std::string& target) {
  return {std::move(key), [&target](const JsonValue& value, const std::string& path) {
            // Any non-string, numbers included, is a type error; a string is copied into target.
            if (!value.is_string()) return JsonTypeError(value, path, "string");
            target = value.get_ref<const std::string&>();
            return Error();
          }};
}

JsonField JsonInt64(std::string key, std::int64_t& target) {
  return {std::move(key), [&target](const JsonValue& value, const std::string& path) {
            return ReadInteger(value, path, "int64", std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(), target);
          }};
}

JsonField JsonInt(std::string key, int& target) {
  return {std::move(key), [&target](const JsonValue& value, const std::string& path) {
            std::int64_t n = 0;
            Error err = ReadInteger(value, path, "int", std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max(), n);
            // target is written only on success, so an out-of-range value leaves the old int in
            // place.
            if (!err) target = static_cast<int>(n);
            return err;
          }};
}

JsonField JsonBool(std::string key, bool& target) {
  return {std::move(key), [&target](const JsonValue& value, const std::string& path) {
            if (!value.is_boolean()) return JsonTypeError(value, path, "bool");
            target = value.get<bool>();
            return Error();
          }};
}

JsonField JsonTime(std::string key, Time& target) {
  return {std::move(key), [&target](const JsonValue& value, const std::string& path) {
            if (!value.is_string()) return JsonTypeError(value, path, "time");
            auto parsed = ParseRFC3339(value.get_ref<const std::string&>());
            // A parse failure is returned as ParseRFC3339 gave it, without the field path.
            if (!parsed) return parsed.error();
            target = *parsed;
            return Error();
          }};
}

JsonField JsonObject(std::string key, std::string typeName, JsonFields fields) {
  // typeName and fields are moved into the lambda, so the returned field owns its nested list;
  // nested fields get the outer path as prefix, as in "outer.inner".
  return {std::move(key), [typeName = std::move(typeName), fields = std::move(fields)](
                              const JsonValue& value, const std::string& path) {
            return BindJsonObject(value, fields, path, typeName);
          }};
}

}  // namespace common::runtime::util
