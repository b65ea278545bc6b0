#include "common/platform/process.h"

namespace common::platform {

namespace {
// Appends go to the last chunk until it reaches this size; beyond it a new
// chunk starts, so growing never copies more than one chunk.
constexpr std::size_t kChunkSize = 1 << 20;
}  // namespace

void OutputBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mu_);
  if (chunks_.empty() || chunks_.back().size() >= kChunkSize) chunks_.emplace_back();
  chunks_.back().append(bytes);
  size_ += bytes.size();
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
