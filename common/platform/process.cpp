#include "common/platform/process.h"

#include <algorithm>

#include "common/platform/memory.h"

namespace common::platform {

namespace {
// Output is kept in chunks, each allocated once at its full size when output
// gets large: growing never copies a chunk, and each chunk is a block of its
// own that goes back to the system when Take frees it. A new chunk is as
// large as all before it, up to a limit, so that a large output is a few
// large blocks that can take huge pages.
constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::size_t kMaxChunkSize = 32 << 20;
}  // namespace

void OutputBuffer::Append(std::string_view bytes) {
  std::lock_guard lock(mu_);
  while (!bytes.empty()) {
    if (chunks_.empty() || chunks_.back().size() >= chunkLimit_) {
      chunkLimit_ = std::clamp(size_, kChunkSize, kMaxChunkSize);
      chunks_.emplace_back();
    }
    std::string& last = chunks_.back();
    const std::size_t n = std::min(chunkLimit_ - last.size(), bytes.size());
    if (last.capacity() < last.size() + n) {
      // Small outputs stay small; a chunk that fills up is sized once.
      ReserveLarge(last, last.size() + n > kChunkSize / 4
                             ? chunkLimit_
                             : std::max(2 * last.capacity(), last.size() + n));
    }
    last.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    size_ += n;
  }
}

std::string OutputBuffer::Snapshot() const {
  std::lock_guard lock(mu_);
  std::string content;
  content.reserve(size_);
  for (const auto& chunk : chunks_) content += chunk;
  return content;
}

std::string OutputBuffer::Take() {
  std::vector<std::string> chunks;
  std::size_t size = 0;
  {
    std::lock_guard lock(mu_);
    chunks.swap(chunks_);
    std::swap(size, size_);
  }
  if (chunks.size() == 1) return std::move(chunks.front());
  std::string content;
  ReserveLarge(content, size);
  for (auto& chunk : chunks) {
    content += chunk;
    std::string().swap(chunk);
  }
  return content;
}

void OutputBuffer::Replace(std::string content) {
  std::lock_guard lock(mu_);
  chunks_.clear();
  chunkLimit_ = 0;
  size_ = content.size();
  if (!content.empty()) chunks_.push_back(std::move(content));
}

std::size_t OutputBuffer::Size() const {
  std::lock_guard lock(mu_);
  return size_;
}

void formatValue(std::string& out, const Process& process, runtime::util::FormatSpec spec) {
  runtime::util::FormatRecord(
      out, spec,
      {{"Command", process.Describe()}, {"Pid", process.Pid()}, {"State", process.State()}});
}

}  // namespace common::platform
