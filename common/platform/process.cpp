#include "common/platform/process.h"

#include <algorithm>

namespace common::platform {

namespace {
// Output is kept in chunks of at most this size, each allocated once at its
// full size when output gets large: growing never copies more than one chunk,
// and each chunk is a block of its own that goes back to the system when
// Take frees it.
constexpr std::size_t kChunkSize = 1 << 20;
}  // namespace

void OutputBuffer::Append(std::string_view bytes) {
  std::lock_guard lock(mu_);
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (chunks_.empty() || chunks_.back().size() >= kChunkSize) chunks_.emplace_back();
    std::string& last = chunks_.back();
    const std::size_t n = std::min(kChunkSize - last.size(), bytes.size());
    if (last.capacity() < last.size() + n) {
      // Small outputs stay small; a chunk that fills up is sized once.
      last.reserve(last.size() + n > kChunkSize / 4
                       ? kChunkSize
                       : std::max(2 * last.capacity(), last.size() + n));
    }
    last.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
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
  content.reserve(size);
  for (auto& chunk : chunks) {
    content += chunk;
    std::string().swap(chunk);
  }
  return content;
}

void OutputBuffer::Replace(std::string content) {
  std::lock_guard lock(mu_);
  chunks_.clear();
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
