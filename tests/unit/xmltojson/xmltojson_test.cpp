/*
 * Tests the conversion of XML object listings into a JSON array. ConvertXMLOutput accepts plain
 * text before the document and reads only the first document. It yields one JSON object per Object
 * child of the root, with one member per Property child keyed by its Name attribute. Output that
 * is not well-formed XML gives no value. IsXML parses into Objects, ConvertXMLToJSON turns the
 * items into JSON values, and WriteJSONList writes them.
 */
#include "src/xmltojson/xmltojson.h"

#include <gtest/gtest.h>

namespace xmltojson {
namespace {

// A null json pointer marks a case that must fail.
constexpr const char* kNotXML = nullptr;

struct Case {
  const char* name;
  std::string input;
  const char* json;  // kNotXML when the input is not XML
};

void Check(const Case& c) {
  const auto got = ConvertXMLOutput(c.input);
  if (c.json == kNotXML) {
    // The message, and with it *got, is only evaluated when the check fails, that is when got
    // holds a value.
    EXPECT_FALSE(got) << c.name << ": " << *got;
  } else {
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.json) << c.name;
  }
}

// CRLF line ends and N listed before A, so the expected output shows members sorted by name.
const std::string kDoc =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Objects>\r\n"
    "  <Object Type=\"System.Management.Automation.PSCustomObject\">\r\n"
    "    <Property Name=\"N\" Type=\"System.Int32\">1</Property>\r\n"
    "    <Property Name=\"A\" Type=\"System.String\">2</Property>\r\n"
    "  </Object>\r\n</Objects>";

TEST(ConvertXMLOutput, Documents) {
  // Only direct Property children of an Object count, and only their own character data is kept,
  // so "c1<i>skip</i>c2" gives "c1c2". A repeated Name keeps the later value, and a missing Name
  // becomes the empty key. CRLF and lone CR become \n while a character reference to CR stays \r,
  // and values are escaped as AppendJsonString does.
  const Case cases[] = {
      {"two properties, members sorted", kDoc, R"([{"A":"2","N":"1"}])"},
      {"banner before the document", "Windows PowerShell\nbanner line\n" + kDoc,
       R"([{"A":"2","N":"1"}])"},
      {"second document ignored", kDoc + "\n" + kDoc + "<broken", R"([{"A":"2","N":"1"}])"},
      {"prolog of comment, instruction and doctype",
       "<!-- c --><?pi data?><!DOCTYPE Objects [<!ENTITY x \"y>\"> <!-- ]> -->]>"
       "<Objects><Object><Property Name=\"k\">v</Property></Object></Objects>",
       R"([{"k":"v"}])"},
      {"root without Object children", "<html><body><p>hi</p></body></html>", "[]"},
      {"empty root", "<Objects/>", "[]"},
      {"object without properties", "<Objects><Object/><Object></Object></Objects>", "[{},{}]"},
      {"later property wins, missing name is empty",
       "<r><Object><Property Name=\"a\">1</Property><Property>x</Property>"
       "<Property Name=\"a\">2</Property></Object></r>",
       R"([{"":"x","a":"2"}])"},
      {"namespace prefixes ignored",
       "<ps:Objects xmlns:ps=\"urn:x\"><ps:Object><ps:Property ps:Name=\"n\">v</ps:Property>"
       "</ps:Object></ps:Objects>",
       R"([{"n":"v"}])"},
      {"only direct children count",
       "<r><x><Object><Property Name=\"a\">1</Property></Object></x>"
       "<Object><g><Property Name=\"b\">2</Property></g>"
       "<Property Name=\"c\">c1<i>skip</i>c2</Property></Object></r>",
       R"([{"c":"c1c2"}])"},
      {"references, CDATA, white space and line ends",
       "<r><Object><Property Name=\"v\"> a &amp; b &lt;&gt;&apos;&quot; &#65;&#x42;&#xe9;"
       "<![CDATA[<&x>\r\n]]>l1\r\nl2\rl3 </Property>"
       "<Property Name=\"&#x263a; &amp;\">\xe2\x82\xac</Property></Object></r>",
       "[{\"v\":\" a \\u0026 b \\u003c\\u003e'\\\" ABé\\u003c\\u0026x\\u003e\\nl1\\nl2\\nl3 \","
       "\"\xe2\x98\xba \\u0026\":\"\xe2\x82\xac\"}]"},
      {"character reference to CR is kept",
       "<r><Object><Property Name=\"c\">a&#13;b</Property>"
       "</Object></r>",
       R"([{"c":"a\rb"}])"},
      {"declaration in other case and quotes",
       "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><r/>", "[]"},
      {"attributes with spaces and other quote",
       "<r><Object a = 'x\"y' ><Property\tName='n' b=\"'\"\n>v</Property ></Object></r>",
       R"([{"n":"v"}])"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ConvertXMLOutput, NotXML) {
  // Failure covers malformed markup and undefined entities, plus character references outside the
  // valid XML characters. It also covers control bytes, invalid UTF-8, declared encodings other
  // than UTF-8, and output with no root element.
  const Case cases[] = {
      {"empty output", "", kNotXML},
      {"plain text", "hello world\n", kNotXML},
      {"undefined entity", "<r><Object><Property Name=\"a\">a&nbsp;b</Property></Object></r>",
       kNotXML},
      {"bare ampersand", "<r>a & b</r>", kNotXML},
      {"entity in leading text", "Tom &copy;\n<r/>", kNotXML},
      {"UTF-16 declaration", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", kNotXML},
      {"latin1 declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", kNotXML},
      {"mismatched end tag", "<r><Object></r></Object>", kNotXML},
      {"prefix must match too", "<a:r></b:r>", kNotXML},
      {"unclosed root", "<r><Object>", kNotXML},
      {"end tag first", "</r>", kNotXML},
      {"unquoted attribute", "<r a=1/>", kNotXML},
      {"attribute without value", "<r a/>", kNotXML},
      {"attributes not separated", "<r a='1'b='2'/>", kNotXML},
      {"less-than in attribute", "<r a='<'/>", kNotXML},
      {"bad name", "<1r/>", kNotXML},
      {"character reference to NUL", "<r>&#0;</r>", kNotXML},
      {"character reference to a surrogate", "<r>&#xD800;</r>", kNotXML},
      {"character reference too large", "<r>&#x110000;</r>", kNotXML},
      {"character reference without digits", "<r>&#x;</r>", kNotXML},
      {"unterminated reference", "<r>&amp</r>", kNotXML},
      {"control character", std::string("<r>a\x01</r>"), kNotXML},
      {"invalid UTF-8", "<r>\xff</r>", kNotXML},
      {"unterminated CDATA", "<r><![CDATA[x</r>", kNotXML},
      {"double dash in comment", "<r><!-- a -- b --></r>", kNotXML},
      {"unterminated comment", "<!-- x <r/>", kNotXML},
      {"doctype inside root", "<r><!DOCTYPE r></r>", kNotXML},
      {"only a declaration", "<?xml version=\"1.0\"?>\n", kNotXML},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ConvertXMLToJSON, KeepsObjectsAndLeavesInputWhenCopying) {
  Objects objects;
  ASSERT_TRUE(IsXML(kDoc, objects));
  // IsXML keeps properties in document order, N then A; only the JSON form is sorted.
  ASSERT_EQ(objects.Items.size(), 1u);
  ASSERT_EQ(objects.Items[0].Properties.size(), 2u);
  EXPECT_EQ(objects.Items[0].Properties[0].Name, "N");
  EXPECT_EQ(objects.Items[0].Properties[0].Value, "1");

  const std::vector<JSON> want = {{{"A", "2"}, {"N", "1"}}};
  EXPECT_EQ(ConvertXMLToJSON(objects.Items), want);
  // The copying overload must leave the items as they were.
  EXPECT_EQ(objects.Items[0].Properties[1].Value, "2");
  EXPECT_EQ(ConvertXMLToJSON(std::move(objects.Items)), want);
  EXPECT_EQ(WriteJSONList({}), "[]");
}

}  // namespace
}  // namespace xmltojson
