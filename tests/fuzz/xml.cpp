// The XML reader must never crash or hang on script output, and what it
// accepts must convert and serialise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/xmltojson/xmltojson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  xmltojson::Objects objects;
  if (xmltojson::IsXML(bytes, objects)) {
    const auto copied = xmltojson::ConvertXMLToJSON(objects.Items);
    const auto moved = xmltojson::ConvertXMLToJSON(std::move(objects.Items));
    if (copied != moved) __builtin_trap();
    const std::string json = xmltojson::WriteJSONList(moved);
    if (json.empty() || json.front() != '[' || json.back() != ']') __builtin_trap();
  }
  return 0;
}
