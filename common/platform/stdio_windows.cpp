#include <windows.h>

#include <string>

#include "common/platform/stdio.h"

namespace common::platform {
namespace {

using runtime::util::Error;

Error SystemError(const char* what) {
  return Error::New(std::string(what) + ": Windows error " + std::to_string(GetLastError()));
}

// The handle is looked up at each call: the standard handles can be
// replaced while the process runs (SetStdHandle).
class HandleReader : public runtime::util::Reader {
 public:
  explicit HandleReader(DWORD which) : which_(which) {}

  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override {
    const HANDLE handle = GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;  // no input at all
    const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, want, &got, nullptr)) {
      // The writer closing its end of a pipe is the end of the stream.
      if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return tl::unexpected(SystemError("read"));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  DWORD which_;
};

class HandleWriter : public runtime::util::Writer {
 public:
  explicit HandleWriter(DWORD which) : which_(which) {}

  Error Write(std::string_view bytes) override {
    const HANDLE handle = GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      return Error::New("write: no standard handle");
    }
    while (!bytes.empty()) {
      const DWORD want = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
      DWORD put = 0;
      if (!WriteFile(handle, bytes.data(), want, &put, nullptr)) return SystemError("write");
      // A write that takes nothing would loop for ever.
      if (put == 0) return Error::New("write: no progress");
      bytes.remove_prefix(put);
    }
    return {};
  }

 private:
  DWORD which_;
};

}  // namespace

std::shared_ptr<runtime::util::Reader> StandardInput() {
  static const auto stream = std::make_shared<HandleReader>(STD_INPUT_HANDLE);
  return stream;
}

std::shared_ptr<runtime::util::Writer> StandardOutput() {
  static const auto stream = std::make_shared<HandleWriter>(STD_OUTPUT_HANDLE);
  return stream;
}

std::shared_ptr<runtime::util::Writer> StandardError() {
  static const auto stream = std::make_shared<HandleWriter>(STD_ERROR_HANDLE);
  return stream;
}

// Windows reports a closed pipe as a write error already.
void IgnoreBrokenPipe() {}

}  // namespace common::platform
