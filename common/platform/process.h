// Child processes: start a program with two output pipes, wait for it, end it
// or the whole tree it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"
#include "common/runtime/util/format.h"

namespace common::platform {

// The account a child runs as, when not our own.
struct UserIdentity {
  // POSIX: ids applied in the child before exec.
  unsigned uid = 0;
  unsigned gid = 0;
  std::vector<unsigned> groups;
  // Windows: a primary token (HANDLE), owned by the caller, for
  // CreateProcessAsUserW.
  void* token = nullptr;
};

// Bytes collected from one output pipe. Thread-safe: the copying appends
// while the runner may replace the content on its timeout path.
//
// Kept in chunks so that large outputs grow without copying; Take() joins
// them while freeing them, so the peak stays close to the output's size.
class OutputBuffer {
 public:
  void Append(std::string_view bytes);
  // A copy of the content.
  std::string Snapshot() const;
  // Moves the content out and leaves the buffer empty.
  std::string Take();
  void Replace(std::string content);
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> chunks_;
  std::size_t size_ = 0;
  std::size_t chunkLimit_ = 0;  // the size the last chunk is filled to
};

struct ProcessOptions {
  // A name looked up on PATH (with PATHEXT on Windows), or a path.
  std::string program;
  std::vector<std::string> args;
  std::optional<UserIdentity> user;
};

// A started child. Its standard input is the null device; standard output
// and standard error are copied into the two buffers until the pipes close,
// at the latest while Wait runs (POSIX copies there and nowhere else, so a
// child that is never waited for blocks once a pipe fills).
// The child leads a process group (POSIX) or sits in a job object of its own
// (Windows), so that KillTree reaches everything it started.
//
// Wait may run on one thread while Kill/KillTree run on another. The object
// must outlive those calls.
class Process {
 public:
  virtual ~Process() = default;

  // Resolves the program, starts it and returns once it runs. A null buffer
  // means the output is read and dropped. Failures to
  // find or start it come back here, as the error, e.g.
  //   exec: "powershell": executable file not found in $PATH
  static tl::expected<std::unique_ptr<Process>, runtime::util::Error> Start(
      const ProcessOptions& options, std::shared_ptr<OutputBuffer> out,
      std::shared_ptr<OutputBuffer> err);

  // Waits for the child to end, then up to `pipeGrace` for its pipes to
  // close: processes it left behind may hold them open for good. Output
  // collected by then is in the buffers; those processes keep running.
  // Error "exit status N" or "signal: killed"; none for status 0.
  virtual runtime::util::Error Wait(
      std::chrono::milliseconds pipeGrace = std::chrono::seconds(1)) = 0;

  // Forced end of the child itself. "os: process already finished" once
  // Wait has seen it end.
  virtual runtime::util::Error Kill() = 0;

  // Forced end of the child and everything it started.
  virtual runtime::util::Error KillTree() = 0;

  virtual int Pid() const = 0;

  // The command line, for log lines.
  virtual std::string Describe() const = 0;

  // Empty until Wait has seen the end, then e.g. "exit status 3".
  virtual std::string State() const = 0;
};

// The error for a program that is not on the search path.
runtime::util::Error ExecutableNotFound(std::string_view program);

void formatValue(std::string& out, const Process& process, runtime::util::FormatSpec spec);

}  // namespace common::platform
