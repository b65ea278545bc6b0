// Turns XML object output (a root holding Object elements that hold Property
// elements, as ConvertTo-Xml writes it) into a JSON array of objects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xmltojson {

struct Property {
  std::string Name;   // the Name attribute, empty when absent
  std::string Value;  // character data directly inside the element
};

struct Object {
  std::vector<Property> Properties;  // the Property children, in document order
};

struct Objects {
  std::vector<Object> Items;  // the root's Object children, in document order
};

// One converted object: each name once, names in ascending byte order.
using JSON = std::vector<std::pair<std::string, std::string>>;

// Reads the first XML document in `bytes` into `objects`. Leading text,
// declarations, comments, processing instructions and a document type are
// skipped; the root is read to its end tag and nothing after it is looked at.
// Up to there the input must be well-formed UTF-8 XML with only the predefined
// entities. Returns false (and leaves `objects` unspecified) otherwise.
bool IsXML(std::string_view bytes, Objects& objects);

// One map per object; a later property of the same name wins.
std::vector<JSON> ConvertXMLToJSON(const std::vector<Object>& objects);
// The same, moving the texts out of `objects` and releasing them as it goes.
std::vector<JSON> ConvertXMLToJSON(std::vector<Object>&& objects);

// Compact JSON: [{"A":"2","N":"1"},{}]; [] for no objects.
std::string WriteJSONList(const std::vector<JSON>& list);

// IsXML, ConvertXMLToJSON and WriteJSONList in one; nothing when the bytes are
// not XML.
std::optional<std::string> ConvertXMLOutput(std::string_view bytes);

}  // namespace xmltojson
