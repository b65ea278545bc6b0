// printf-style formatting that also knows Go-like %v and %+v.
//
// Verbs: %s text, %d decimal, %x lowercase hex, %q quoted, %v a value's
// ordinary text form, %+v a record with its member names, %% a percent sign.
// Flags '-', '0' and a width pad the rendered value. A verb without an argument
// renders as %!v(MISSING); surplus arguments as %!(EXTRA <value>).
//
// A type takes part by providing, in its own namespace,
//   void formatValue(std::string& out, const T& value, FormatSpec spec);
// Records use FormatRecord to render as {a b} or, with %+v, {Name:a Other:b}.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/util/error.h"

namespace common::runtime::util {

struct FormatSpec {
  char verb = 'v';
  bool plus = false;
};

// Built-in renderings. They are declared before FormatArg so that its
// dispatch finds them for standard-library types too.
void formatValue(std::string& out, std::string_view value, FormatSpec spec);
void formatValue(std::string& out, const char* value, FormatSpec spec);
void formatValue(std::string& out, const std::string& value, FormatSpec spec);
void formatValue(std::string& out, bool value, FormatSpec spec);
void formatValue(std::string& out, double value, FormatSpec spec);
void formatValue(std::string& out, const Error& value, FormatSpec spec);
void formatValue(std::string& out, std::chrono::nanoseconds value, FormatSpec spec);
void formatSigned(std::string& out, std::int64_t value, FormatSpec spec);
void formatUnsigned(std::string& out, std::uint64_t value, FormatSpec spec);
void formatPointer(std::string& out, const void* value, FormatSpec spec);

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void formatValue(std::string& out, T value, FormatSpec spec) {
  if constexpr (std::is_signed_v<T>) {
    formatSigned(out, static_cast<std::int64_t>(value), spec);
  } else {
    formatUnsigned(out, static_cast<std::uint64_t>(value), spec);
  }
}

template <class T>
void formatValue(std::string& out, const T* value, FormatSpec spec) {
  formatPointer(out, static_cast<const void*>(value), spec);
}

template <class T>
void formatValue(std::string& out, const std::shared_ptr<T>& value, FormatSpec spec) {
  formatPointer(out, static_cast<const void*>(value.get()), spec);
}

template <class T>
void formatValue(std::string& out, const std::vector<T>& values, FormatSpec spec);
template <class K, class V>
void formatValue(std::string& out, const std::map<K, V>& values, FormatSpec spec);

// A type-erased reference to one argument. It only lives as long as the
// full expression that formats.
class FormatArg {
 public:
  template <class T>
  FormatArg(const T& value)  // NOLINT(google-explicit-constructor)
      : value_(&value), render_(&Render<T>) {}

  void Append(std::string& out, FormatSpec spec) const { render_(out, value_, spec); }

 private:
  template <class T>
  static void Render(std::string& out, const void* value, FormatSpec spec) {
    formatValue(out, *static_cast<const T*>(value), spec);
  }

  const void* value_;
  void (*render_)(std::string&, const void*, FormatSpec);
};

template <class T>
void formatValue(std::string& out, const std::vector<T>& values, FormatSpec spec) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ' ';
    FormatArg(values[i]).Append(out, spec);
  }
  out += ']';
}

template <class K, class V>
void formatValue(std::string& out, const std::map<K, V>& values, FormatSpec spec) {
  out += "map[";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out += ' ';
    first = false;
    FormatArg(key).Append(out, spec);
    out += ':';
    FormatArg(value).Append(out, spec);
  }
  out += ']';
}

struct FormatField {
  std::string_view name;
  FormatArg value;
};

// {a b} for %v, {A:a B:b} for %+v.
void FormatRecord(std::string& out, FormatSpec spec, std::initializer_list<FormatField> fields);

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(format, list);
  }
}

}  // namespace common::runtime::util
