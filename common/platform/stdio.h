// The standard streams as byte streams on the raw descriptor or handle: no
// C-library buffering, no newline translation, and each Write is one write
// call (repeated only for what a partial write left over), so that lines
// from several threads never interleave.
#pragma once

#include <memory>
#include <string_view>

#include "common/runtime/util/io.h"

namespace common::platform {

// Process-wide instances; they are never closed.
std::shared_ptr<runtime::util::Reader> StandardInput();
std::shared_ptr<runtime::util::Writer> StandardOutput();
std::shared_ptr<runtime::util::Writer> StandardError();

// A reader that goes away early (the agent closing its end of our standard
// output) must turn into a write error we can log, not end the process.
void IgnoreBrokenPipe();

// Accepts and drops every write.
class DiscardWriter : public runtime::util::Writer {
 public:
  runtime::util::Error Write(std::string_view) override { return {}; }
};

}  // namespace common::platform
