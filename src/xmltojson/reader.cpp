// A strict single-pass XML reader that keeps only what the conversion needs:
// the root's Object children and their Property children. Everything else is
// checked for well-formedness and dropped.
#include <array>
#include <cstdint>

#include "common/runtime/util/utf8.h"
#include "src/xmltojson/xmltojson.h"

namespace xmltojson {

namespace {

using common::runtime::util::DecodeMultiByte;

// Byte classes of character data: 1 for a byte that is copied as it is.
constexpr std::array<unsigned char, 256> MakeTextPlain(bool attribute) {
  // Tab, line feed and all bytes from 0x20 to 0x7F are plain. Carriage return, other control bytes
  // and every byte from 0x80 up fall to ReadChars' slow path.
  std::array<unsigned char, 256> plain{};
  plain['\t'] = 1;
  plain['\n'] = 1;
  for (int c = 0x20; c < 0x80; ++c) plain[c] = 1;
  plain['<'] = 0;
  plain['&'] = 0;
  // In attribute values both quotes leave the fast loop: ReadChars stops at the delimiting quote
  // and lets the other one through.
  if (attribute) {
    plain['"'] = 0;
    plain['\''] = 0;
  }
  return plain;
}
// Both tables are computed at compile time.
constexpr auto kContentPlain = MakeTextPlain(false);
constexpr auto kAttributePlain = MakeTextPlain(true);

// Fast path for ASCII name bytes. Bytes from 0x80 up are decoded as UTF-8 and checked with the
// rune tests below.
constexpr bool IsAsciiNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
constexpr bool IsAsciiNameChar(unsigned char c) {
  return IsAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsNameStartRune(std::uint32_t r) {
  return (r >= 0xC0 && r <= 0xD6) || (r >= 0xD8 && r <= 0xF6) || (r >= 0xF8 && r <= 0x2FF) ||
         (r >= 0x370 && r <= 0x37D) || (r >= 0x37F && r <= 0x1FFF) ||
         (r >= 0x200C && r <= 0x200D) || (r >= 0x2070 && r <= 0x218F) ||
         (r >= 0x2C00 && r <= 0x2FEF) || (r >= 0x3001 && r <= 0xD7FF) ||
         (r >= 0xF900 && r <= 0xFDCF) || (r >= 0xFDF0 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0xEFFFF);
}
bool IsNameRune(std::uint32_t r) {
  return IsNameStartRune(r) || r == 0xB7 || (r >= 0x300 && r <= 0x36F) ||
         (r >= 0x203F && r <= 0x2040);
}

// Excludes surrogates, U+FFFE, U+FFFF and every control character except tab, line feed and
// carriage return.
bool IsXMLChar(std::uint32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Callers pass only values that passed IsXMLChar, so the four-byte branch covers everything up to
// 0x10FFFF. For example, 0xE9 becomes 0xC3 0xA9.
void AppendUTF8(std::string& out, std::uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The part after a namespace prefix, as "ps:Object" -> "Object".
std::string_view LocalName(std::string_view name) {
  const auto colon = name.find(':');
  // The first colon splits the name, so "a:b:c" gives "b:c". A leading or trailing colon keeps the
  // whole name.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  return name.substr(colon + 1);
}

// Folds only A–Z. Other bytes must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Root is the outermost element, Object a child of the root named Object, and Property a child of
// an Object named Property. Anything else, including an Object nested deeper, is Other.
enum class Role : unsigned char { Root, Object, Property, Other };

// name points into the input, so the input must outlive the Reader. End tags are matched against
// it.
struct Open {
  std::string_view name;
  Role role;
};

class Reader {
 public:
  // objects_ is appended to as start tags are met, so a read that fails part-way can leave items
  // behind. IsXML then returns false.
  Reader(std::string_view input, Objects& objects)
      : p_(input.data()), end_(input.data() + input.size()), objects_(objects) {}

  // SkipProlog leaves p_ on the root's '<'. The loop then alternates character data and markup
  // until the root's end tag empties open_.
  bool Read() {
    if (!SkipProlog()) return false;
    ++p_;  // '<' of the root
    if (!StartElement()) return false;
    while (!open_.empty()) {
      std::string* text = nullptr;
      // Only text directly inside a Property goes into its Value. Text of deeper children or other
      // elements is checked and dropped.
      if (open_.back().role == Role::Property)
        text = &objects_.Items.back().Properties.back().Value;
      // Input that ends before the root is closed fails here.
      if (!ReadChars(kContentPlain, '<', text) || p_ == end_) return false;
      if (!ReadMarkup(text)) return false;
    }
    return true;
  }

 private:
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
  bool At(std::string_view s) const { return std::string_view(p_, Left()).starts_with(s); }
  // Moves past the next `s`; false when there is none.
  bool SkipPast(std::string_view s) {
    const auto at = std::string_view(p_, Left()).find(s);
    if (at == std::string_view::npos) return false;
    p_ += at + s.size();
    return true;
  }
  // Returns whether any space was skipped. StartElement uses this to require a space before each
  // attribute.
  bool SkipSpace() {
    const char* start = p_;
    while (p_ != end_ && IsSpace(*p_)) ++p_;
    return p_ != start;
  }
  bool Expect(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // Everything before the root: text, declarations, comments, instructions.
  bool SkipProlog() {
    for (;;) {
      if (!ReadChars(kContentPlain, '<', nullptr) || p_ == end_) return false;
      if (At("<?")) {
        if (!ReadInstruction()) return false;
      } else if (At("<!--")) {
        if (!ReadComment()) return false;
      } else if (At("<!DOCTYPE")) {
        if (!ReadDoctype()) return false;
      } else if (At("<![CDATA[")) {
        if (!ReadCData(nullptr)) return false;
      } else if (At("</") || At("<!")) {
        return false;
      } else {
        return true;
      }
    }
  }

  // Markup inside the root, at '<'.
  bool ReadMarkup(std::string* text) {
    if (At("</")) return EndElement();
    if (At("<!--")) return ReadComment();
    // CDATA text counts as content: it is appended to the Property's Value when text is set.
    if (At("<![CDATA[")) return ReadCData(text);
    if (At("<?")) return ReadInstruction();
    if (At("<!")) return false;
    ++p_;
    return StartElement();
  }

  // At the name after '<'. The element's role follows from its parent's.
  bool StartElement() {
    const std::string_view name = ReadName();
    if (name.empty()) return false;
    Role role = Role::Other;
    if (open_.empty()) {
      role = Role::Root;
    } else if (open_.back().role == Role::Root && LocalName(name) == "Object") {
      role = Role::Object;
      objects_.Items.emplace_back();
    } else if (open_.back().role == Role::Object && LocalName(name) == "Property") {
      role = Role::Property;
      objects_.Items.back().Properties.emplace_back();
    }
    for (;;) {
      const bool spaced = SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '>') {
        ++p_;
        open_.push_back({name, role});
        return true;
      }
      if (*p_ == '/') {
        ++p_;
        return Expect('>');
      }
      // An attribute without space before it fails, as in <a b="1"c="2">.
      if (!spaced || !ReadAttribute(role)) return false;
    }
  }

  // Only the Name attribute of a Property is kept. Every other attribute is checked and discarded.
  bool ReadAttribute(Role role) {
    const std::string_view name = ReadName();
    if (name.empty()) return false;
    SkipSpace();
    if (!Expect('=')) return false;
    SkipSpace();
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    const char quote = *p_++;
    std::string* value = nullptr;
    if (role == Role::Property && LocalName(name) == "Name") {
      value = &objects_.Items.back().Properties.back().Name;
      // Cleared so that a repeated Name attribute leaves its last value.
      value->clear();
    }
    if (!ReadChars(kAttributePlain, quote, value)) return false;
    return Expect(quote);
  }

  bool EndElement() {
    // Read calls this only while open_ is non-empty. The names must match byte for byte, prefix
    // included. Names read at a start tag are never empty, so "</>" fails.
    p_ += 2;
    const std::string_view name = ReadName();
    SkipSpace();
    if (name != open_.back().name || !Expect('>')) return false;
    open_.pop_back();
    return true;
  }

  // Returns an empty view when the first character cannot start a name. A width of 0 marks an
  // invalid UTF-8 sequence and ends the name. For "ps:Object>" the result is "ps:Object".
  std::string_view ReadName() {
    const char* start = p_;
    bool first = true;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x80) {
        if (!(first ? IsAsciiNameStart(c) : IsAsciiNameChar(c))) break;
        ++p_;
      } else {
        std::uint32_t r = 0;
        const int width = DecodeMultiByte(reinterpret_cast<const unsigned char*>(p_), Left(), r);
        if (width == 0 || !(first ? IsNameStartRune(r) : IsNameRune(r))) break;
        p_ += width;
      }
      first = false;
    }
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  // Character data up to `stop` (not consumed) or the end of the input, with
  // references replaced and line ends turned into line feeds; appended to `out`
  // when it is given. False on a character or reference that XML does not allow.
  bool ReadChars(const std::array<unsigned char, 256>& plain, char stop, std::string* out) {
    // Plain bytes are copied in bulk runs, and each run is flushed before a reference or line end
    // is rewritten.
    const char* run = p_;
    auto flush = [&] {
      if (out != nullptr) out->append(run, static_cast<std::size_t>(p_ - run));
    };
    for (;;) {
      while (p_ != end_ && plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_ || *p_ == stop) {
        flush();
        return true;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\'') {  // the other quote inside an attribute value
        ++p_;
      } else if (c == '&') {
        flush();
        if (!ReadReference(out)) return false;
        run = p_;
      } else if (c == '\r') {
        // "a\r\nb" and "a\rb" both append "a\nb".
        flush();
        if (out != nullptr) *out += '\n';
        ++p_;
        if (p_ != end_ && *p_ == '\n') ++p_;
        run = p_;
      } else if (c >= 0x80) {
        std::uint32_t r = 0;
        const int width = DecodeMultiByte(reinterpret_cast<const unsigned char*>(p_), Left(), r);
        if (width == 0 || !IsXMLChar(r)) return false;
        p_ += width;
      } else {
        return false;  // '<' in an attribute value, or a control character
      }
    }
  }

  // At '&': one of the five predefined entities or a character reference.
  bool ReadReference(std::string* out) {
    // Only a lowercase x marks hex, so "&#X41;" finds no digits and fails. "&#x41;" appends 'A'.
    ++p_;
    if (p_ != end_ && *p_ == '#') {
      ++p_;
      const bool hex = p_ != end_ && *p_ == 'x';
      if (hex) ++p_;
      std::uint32_t rune = 0;
      const char* digits = p_;
      for (; p_ != end_; ++p_) {
        const char c = *p_;
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9') {
          d = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
          break;
        }
        // Past the last code point the value stays out of range.
        rune = rune > 0x10FFFF ? rune : rune * (hex ? 16 : 10) + d;
      }
      if (p_ == digits || !Expect(';') || !IsXMLChar(rune)) return false;
      if (out != nullptr) AppendUTF8(*out, rune);
      return true;
    }
    // Matched case-sensitively, semicolon included. Any other entity, such as one declared in a
    // DOCTYPE, fails.
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
    for (const auto& [entity, c] : kEntities) {
      if (At(entity)) {
        p_ += entity.size();
        if (out != nullptr) *out += c;
        return true;
      }
    }
    return false;
  }

  bool ReadComment() {
    // Called at "<!--". "<!-- a -- b -->" fails because its first "--" comes before the "-->".
    p_ += 4;
    const std::string_view rest(p_, Left());
    const auto close = rest.find("-->");
    // "--" may only end a comment.
    if (close == std::string_view::npos || rest.find("--") != close) return false;
    p_ += close + 3;
    return true;
  }

  bool ReadCData(std::string* out) {
    // Called at "<![CDATA[". Text up to the first "]]>" is kept literally, so '<' and '&' stay as
    // they are. Line ends and characters are still checked and normalised as in ReadChars.
    p_ += 9;
    const auto close = std::string_view(p_, Left()).find("]]>");
    if (close == std::string_view::npos) return false;
    const char* stop = p_ + close;
    const char* run = p_;
    while (p_ != stop) {
      const auto c = static_cast<unsigned char>(*p_);
      if (kContentPlain[c] || c == '<' || c == '&') {
        ++p_;
      } else if (c == '\r') {
        if (out != nullptr) out->append(run, static_cast<std::size_t>(p_ - run)) += '\n';
        ++p_;
        if (p_ != stop && *p_ == '\n') ++p_;
        run = p_;
      } else if (c >= 0x80) {
        std::uint32_t r = 0;
        // Decoding is bounded by stop, so a sequence cannot run into the closing "]]>".
        const int width = DecodeMultiByte(reinterpret_cast<const unsigned char*>(p_),
                                          static_cast<std::size_t>(stop - p_), r);
        if (width == 0 || !IsXMLChar(r)) return false;
        p_ += width;
      } else {
        return false;
      }
    }
    if (out != nullptr) out->append(run, static_cast<std::size_t>(p_ - run));
    p_ += 3;
    return true;
  }

  // At "<?". The XML declaration must name UTF-8 if it names an encoding.
  bool ReadInstruction() {
    // A target must be followed by "?>" or by space. Only the exact lowercase target "xml" has its
    // pseudo-attributes read. Every other instruction is skipped up to the next "?>".
    p_ += 2;
    const std::string_view target = ReadName();
    if (target.empty()) return false;
    if (At("?>")) {
      p_ += 2;
      return true;
    }
    if (!SkipSpace()) return false;
    if (target != "xml") return SkipPast("?>");
    for (;;) {
      SkipSpace();
      if (At("?>")) {
        p_ += 2;
        return true;
      }
      const std::string_view name = ReadName();
      SkipSpace();
      if (name.empty() || !Expect('=')) return false;
      SkipSpace();
      if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
      const char quote = *p_++;
      const char* value = p_;
      while (p_ != end_ && *p_ != quote && *p_ != '<') ++p_;
      if (p_ == end_ || *p_ != quote) return false;
      const std::string_view text(value, static_cast<std::size_t>(p_ - value));
      ++p_;
      // Only encoding is checked, and without regard to case: "UTF-8" passes, while "latin1"
      // fails.
      if (name == "encoding" && !EqualFoldASCII(text, "utf-8")) return false;
    }
  }

  // At "<!DOCTYPE": up to the '>' that closes it, past quoted text, the
  // internal subset and its comments.
  bool ReadDoctype() {
    // Quoted text is skipped whole, so a '>' inside quotes does not end the declaration. In
    // <!DOCTYPE r [<!ENTITY e "x>y">]>, the '>' inside the subset is passed over, ']' clears the
    // flag, and the final '>' ends it.
    p_ += 9;
    bool subset = false;
    while (p_ != end_) {
      const char c = *p_;
      if (c == '"' || c == '\'') {
        ++p_;
        while (p_ != end_ && *p_ != c) ++p_;
        if (p_ == end_) return false;
        ++p_;
      } else if (subset && At("<!--")) {
        if (!ReadComment()) return false;
      } else {
        ++p_;
        if (c == '[') subset = true;
        if (c == ']') subset = false;
        if (c == '>' && !subset) return true;
      }
    }
    return false;
  }

  // p_ is the cursor and end_ one past the last byte. open_ is the stack of elements not yet
  // closed.
  const char* p_;
  const char* end_;
  Objects& objects_;
  std::vector<Open> open_;
};

}  // namespace

bool IsXML(std::string_view bytes, Objects& objects) {
  // Cleared first, so the items reflect only this input.
  objects.Items.clear();
  return Reader(bytes, objects).Read();
}

}  // namespace xmltojson
