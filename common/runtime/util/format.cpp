/*
 * Renders values for the printf-style formatter and drives the format string. FormatArgs scans the
 * text between '%' signs, reads flags, a width and a verb, then hands the next FormatArg to its
 * type's formatValue, which appends to the same output string; padding is applied afterwards by
 * measuring what was appended. Unsupported verbs, missing or surplus arguments and a dangling '%'
 * are written into the output as %!-markers instead of failing.
 */
#include "common/runtime/util/format.h"

#include <charconv>
#include <cstdio>

#include "common/runtime/util/duration.h"

namespace common::runtime::util {
namespace {

// Keeps the value visible when its type cannot take the verb: verb 'd' on the string abc appends
// "%!d(string=abc)".
void AppendBadVerb(std::string& out, char verb, std::string_view type, std::string_view text) {
  out += "%!";
  out += verb;
  out += '(';
  out += type;
  out += '=';
  out += text;
  out += ')';
}

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes and DEL become two lowercase hex digits, so byte 0x01 reads \x01;
        // bytes from 0x80 up are copied unchanged, leaving UTF-8 text readable.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void AppendUnsigned(std::string& out, std::uint64_t value, int base) {
  char buffer[32];
  // 32 bytes hold any 64-bit value in base 10 (20 digits) or base 16 (16 digits).
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  out.append(buffer, result.ptr);
}

}  // namespace

void formatValue(std::string& out, std::string_view value, FormatSpec spec) {
  switch (spec.verb) {
    case 's':
    case 'v':
      out += value;
      return;
    case 'q':
      AppendQuoted(out, value);
      return;
    case 'x': {
      static constexpr char kHex[] = "0123456789abcdef";
      // Hex-dumps each byte as two lowercase digits: "Hi" becomes 4869.
      for (unsigned char c : value) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return;
    }
    default:
      AppendBadVerb(out, spec.verb, "string", value);
  }
}

void formatValue(std::string& out, const char* value, FormatSpec spec) {
  formatValue(out, std::string_view(value ? value : ""), spec);
}

void formatValue(std::string& out, const std::string& value, FormatSpec spec) {
  formatValue(out, std::string_view(value), spec);
}

void formatValue(std::string& out, bool value, FormatSpec) { out += value ? "true" : "false"; }

void formatValue(std::string& out, double value, FormatSpec spec) {
  char buffer[64];
  // %f gives six fixed decimals; every other verb gets the shortest text that reads back as the
  // same double.
  auto result = spec.verb == 'f'
                    ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6)
                    : std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void formatValue(std::string& out, const Error& value, FormatSpec spec) {
  if (!value) {
    out += "<nil>";
    return;
  }
  // The Standard rendering goes through the string verbs, so %q quotes the message and %x
  // hex-dumps it.
  formatValue(out, std::string_view(value.Standard()), spec);
}

void formatValue(std::string& out, std::chrono::nanoseconds value, FormatSpec spec) {
  // %d prints the raw nanosecond count; any other verb uses the duration text, so 1500ms prints as
  // 1.5s.
  if (spec.verb == 'd') {
    formatSigned(out, value.count(), spec);
    return;
  }
  out += DurationString(value);
}

void formatSigned(std::string& out, std::int64_t value, FormatSpec spec) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 exact: 0 - 2^63 wraps to 2^63.
  // %x then prints sign and magnitude, so -255 gives -ff.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  switch (spec.verb) {
    case 'd':
    case 'v':
    case 'x':
      if (negative) out += '-';
      AppendUnsigned(out, magnitude, spec.verb == 'x' ? 16 : 10);
      return;
    default: {
      std::string text;
      if (negative) text += '-';
      AppendUnsigned(text, magnitude, 10);
      AppendBadVerb(out, spec.verb, "int", text);
    }
  }
}

void formatUnsigned(std::string& out, std::uint64_t value, FormatSpec spec) {
  switch (spec.verb) {
    case 'd':
    case 'v':
    case 'x':
      AppendUnsigned(out, value, spec.verb == 'x' ? 16 : 10);
      return;
    default: {
      std::string text;
      AppendUnsigned(text, value, 10);
      AppendBadVerb(out, spec.verb, "uint", text);
    }
  }
}

void formatPointer(std::string& out, const void* value, FormatSpec spec) {
  // A null pointer shows as <nil>, except under %p, which prints 0x0.
  if (value == nullptr && spec.verb != 'p') {
    out += "<nil>";
    return;
  }
  out += "0x";
  AppendUnsigned(out, reinterpret_cast<std::uintptr_t>(value), 16);
}

void FormatRecord(std::string& out, FormatSpec spec, std::initializer_list<FormatField> fields) {
  out += '{';
  bool first = true;
  for (const auto& field : fields) {
    if (!first) out += ' ';
    first = false;
    // The whole spec, plus flag included, goes to each field, so nested records under %+v show
    // their names too.
    if (spec.plus) {
      out += field.name;
      out += ':';
    }
    field.value.Append(out, spec);
  }
  out += '}';
}

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool plus = false;
    bool minus = false;
    bool zero = false;
    // Flags may come in any order and repeat; '#' and ' ' are accepted and ignored. A '0' here is
    // the zero flag, read before the width digits, so %05d pads to five with zeros.
    for (; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '+') plus = true;
      else if (c == '-') minus = true;
      else if (c == '0') zero = true;
      else if (c == '#' || c == ' ') continue;
      else break;
    }
    std::size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<std::size_t>(format[i] - '0');
      ++i;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[i++];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const std::size_t start = out.size();
    args[next++].Append(out, FormatSpec{verb, plus});
    const std::size_t length = out.size() - start;
    // Width counts bytes of the rendered text. With 7: %-4d appends three spaces, giving "7   ",
    // %03d inserts "00" in front for "007", and %3d inserts two spaces.
    if (length < width) {
      const std::size_t pad = width - length;
      if (minus) {
        out.append(pad, ' ');
      } else {
        out.insert(start, pad, zero ? '0' : ' ');
      }
    }
  }
  // Unused arguments follow the text, rendered with %v and comma-separated, as in "%!(EXTRA 1,
  // 2)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k != next) out += ", ";
      args[k].Append(out, FormatSpec{'v', false});
    }
    out += ')';
  }
  return out;
}

}  // namespace common::runtime::util
