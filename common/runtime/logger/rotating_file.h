// A log file that is rotated by size: the full file is renamed to a backup
// carrying the UTC time of rotation, backups are gzip-compressed on a
// background thread and pruned by count and age.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/runtime/util/io.h"

namespace common::runtime::logger {

struct RotationOptions {
  std::filesystem::path fileName;
  std::int64_t maxSizeMB = 20;
  std::int64_t maxBackups = 5;   // below 1 keeps every backup
  std::int64_t maxAgeDays = 30;  // below 1 keeps backups of any age
  bool compress = true;
  std::int64_t bytesPerMB = 1024 * 1024;  // smaller in tests, to rotate after a few lines
};

// "<stem>-<yyyy-mm-ddTHH-MM-SS.mmm><ext>" beside `file`, the time in UTC.
std::filesystem::path BackupName(const std::filesystem::path& file,
                                 std::chrono::system_clock::time_point when);

class RotatingFile : public util::WriteCloser {
 public:
  explicit RotatingFile(RotationOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens the file on first use (appending when it still has room) and
  // rotates before a write that would take it past the maximum size. Writes
  // are serialised, so concurrent lines never interleave.
  util::Error Write(std::string_view bytes) override;
  // Closes the file; a later Write opens it again.
  util::Error Close() override;
  // Waits until background compression and pruning have caught up.
  void WaitIdle();

 private:
  std::int64_t MaxBytes() const;
  util::Error OpenExistingOrNew(std::size_t writeLength);
  util::Error OpenNew();
  util::Error Rotate();
  void RequestMill();
  void MillLoop();
  void MillOnce();

  const RotationOptions options_;

  std::mutex mutex_;  // guards file_ and size_
  std::ofstream file_;
  std::int64_t size_ = 0;

  std::mutex millMutex_;
  std::condition_variable millWake_;
  std::condition_variable millIdle_;
  bool millPending_ = false;
  bool millRunning_ = false;
  bool stopping_ = false;
  std::thread millThread_;  // started at the first rotation
};

}  // namespace common::runtime::logger
