/*
 * Turns parsed XML Objects into flat name/value lists and writes them as a JSON array of objects
 * with string values. ConvertXMLOutput chains the steps: IsXML parses, the moving ConvertXMLToJSON
 * builds the lists, and WriteJSONList serialises them. It returns nothing when the bytes are not
 * accepted as XML.
 */
#include <algorithm>

#include "common/runtime/util/json_writer.h"
#include "src/xmltojson/xmltojson.h"

namespace xmltojson {

namespace {

// Orders the members by name and keeps the last of each name, which is the
// value a later property leaves behind.
void SortAndDedupe(JSON& members) {
  // stable_sort keeps equal names in their input order, so the last of each run is the last
  // property given. For example, a=1, b=2, a=3 sorts to a=1, a=3, b=2, and the loop keeps a=3 and
  // b=2.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto out = members.begin();
  for (auto it = members.begin(); it != members.end(); ++it) {
    const auto next = std::next(it);
    // Skips an element whose successor has the same name, so only the last one of each run
    // survives.
    if (next != members.end() && next->first == it->first) continue;
    if (out != it) *out = std::move(*it);
    ++out;
  }
  members.erase(out, members.end());
}

}  // namespace

std::vector<JSON> ConvertXMLToJSON(const std::vector<Object>& objects) {
  std::vector<JSON> list;
  list.reserve(objects.size());
  for (const auto& object : objects) {
    JSON& members = list.emplace_back();
    members.reserve(object.Properties.size());
    for (const auto& property : object.Properties)
      members.emplace_back(property.Name, property.Value);
    SortAndDedupe(members);
  }
  return list;
}

std::vector<JSON> ConvertXMLToJSON(std::vector<Object>&& objects) {
  std::vector<JSON> list;
  list.reserve(objects.size());
  for (auto& object : objects) {
    JSON& members = list.emplace_back();
    members.reserve(object.Properties.size());
    for (auto& property : object.Properties) {
      members.emplace_back(std::move(property.Name), std::move(property.Value));
    }
    // Swapping with an empty vector releases the object's property storage at once. clear() alone
    // would keep its capacity until the end.
    std::vector<Property>().swap(object.Properties);
    SortAndDedupe(members);
  }
  objects.clear();
  return list;
}

std::string WriteJSONList(const std::vector<JSON>& list) {
  // Sized up front so that a large list is written without regrowing.
  std::size_t size = 2 + list.size() * 3;
  for (const auto& members : list) {
    for (const auto& [name, value] : members) size += name.size() + value.size() + 6;
  }
  std::string out;
  out.reserve(size);
  common::runtime::util::JsonWriter writer(out);
  writer.BeginArray();
  for (const auto& members : list) {
    writer.BeginObject();
    // Members come out in sorted name order, with one key per name.
    for (const auto& [name, value] : members) writer.Key(name).String(value);
    writer.EndObject();
  }
  writer.EndArray();
  return out;
}

std::optional<std::string> ConvertXMLOutput(std::string_view bytes) {
  Objects objects;
  // IsXML clears and refills objects. On false nothing is converted.
  if (!IsXML(bytes, objects)) return std::nullopt;
  return WriteJSONList(ConvertXMLToJSON(std::move(objects.Items)));
}

}  // namespace xmltojson
