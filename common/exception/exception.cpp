/*
 * Implements Exception, an error value that carries a code, an optional inner error, captured
 * return addresses and free-form key/value data. It renders them as text in a standard form and a
 * detailed form. New captures the call stack at the point of the call and wraps the new Exception
 * in an Error.
 */
#include "common/exception/exception.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/platform/stacktrace.h"

namespace common::exception {
namespace {

// Stacks deeper than this are cut to the innermost 32 frames that New records.
constexpr int kMaxCallers = 32;

// Data entries are free-form; the common scalar kinds are shown by value,
// anything else by its presence only.
std::string DataValueText(const std::any& value) {
  // any_cast by pointer returns null unless the stored type matches exactly, so a stored short or
  // float shows as "?". A null const char* shows as an empty string.
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  if (const auto* c = std::any_cast<const char*>(&value)) return *c ? *c : "";
  if (const auto* i = std::any_cast<int>(&value)) return std::to_string(*i);
  if (const auto* l = std::any_cast<std::int64_t>(&value)) return std::to_string(*l);
  if (const auto* b = std::any_cast<bool>(&value)) return *b ? "true" : "false";
  // std::to_string prints six decimals, so 1.5 shows as "1.500000".
  if (const auto* d = std::any_cast<double>(&value)) return std::to_string(*d);
  return "?";
}

}  // namespace

Exception::Exception(std::string code, Error inner, std::vector<std::uintptr_t> callers,
                     std::map<std::string, std::any> data)
    : errorCode_(std::move(code)),
      inner_(std::move(inner)),
      callers_(std::move(callers)),
      data_(std::move(data)) {}

std::string Exception::Render(bool detailed) const {
  std::string out = errorCode_;
  out += '\n';
  // The entries appear in the map's sorted key order, on one tab-indented line such as
  // "\tdata-map[a:1 b:x]".
  if (!data_.empty()) {
    out += "\tdata-map[";
    bool first = true;
    for (const auto& [key, value] : data_) {
      if (!first) out += ' ';
      first = false;
      out += key;
      out += ':';
      out += DataValueText(value);
    }
    out += "]\n";
  }
  // The standard form prints at most one frame, and none when nothing was captured.
  const std::size_t frames = detailed ? callers_.size() : std::min<std::size_t>(callers_.size(), 1);
  for (std::size_t i = 0; i < frames; ++i) platform::AppendFrameText(out, callers_[i], "\t\t");
  // The inner error is rendered in the same mode, so nested Exceptions print their own codes and
  // frames in turn.
  if (inner_) {
    out += detailed ? inner_.Detailed() : inner_.Standard();
    out += '\n';
  }
  return out;
}

std::string Exception::Standard() const { return Render(false); }

std::string Exception::Detailed() const { return Render(true); }

// Not inlined, so that the first recorded frame is the caller of New.
[[gnu::noinline]] Error New(std::string code, Error inner) {
  auto callers = platform::CaptureStack(1, kMaxCallers);
  return Error(std::make_shared<Exception>(std::move(code), std::move(inner), std::move(callers)));
}

}  // namespace common::exception
