// Hand-over between threads: a channel with a capacity and a deadline.
//
// The dispatcher waits for "a request or the request timer" and the runner
// for "the process report or the time limit"; both are one ReceiveUntil on a
// Channel with the deadline's time point.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/runtime/util/error.h"
#include "common/runtime/util/format.h"
#include "common/runtime/util/timefmt.h"

namespace common::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// A queue between threads. With capacity 0 it is a rendezvous: Send returns
// only once a receiver has taken the value. With capacity N, Send blocks while
// N values are waiting.
//
// Close wakes every blocked sender and receiver: later sends fail, receivers
// still drain what was queued. A sender whose value was never taken when the
// channel closes gets false, so a background task whose report nobody wants
// any more is not stuck for good.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until the value is queued (capacity > 0) or taken (capacity 0).
  // False when the channel was closed first.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    changed_.wait(lock,
                  [&] { return closed_ || queue_.size() < std::max<std::size_t>(capacity_, 1); });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    const std::uint64_t ticket = ++sent_;
    changed_.notify_all();
    if (capacity_ > 0) return true;
    changed_.wait(lock, [&] { return taken_ >= ticket || closed_; });
    if (taken_ >= ticket) return true;
    // Closed before anyone took it: withdraw the value, which still waits
    // at its place in the queue.
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(ticket - taken_ - 1));
    return false;
  }

  // Never blocks: queues the value if there is room, or, for a rendezvous, if
  // a receiver is waiting for it right now.
  bool TrySend(T value) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    const bool room = capacity_ > 0 ? queue_.size() < capacity_ : queue_.size() < waiting_;
    if (!room) return false;
    queue_.push_back(std::move(value));
    ++sent_;
    changed_.notify_all();
    return true;
  }

  // The next value, or nothing once `until` has passed (or the channel is
  // closed and drained). A value that is already there is taken even when
  // `until` lies in the past.
  std::optional<T> ReceiveUntil(SteadyTime until) {
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();  // a TrySend on a rendezvous may now succeed
    bool ready = changed_.wait_until(lock, until, [&] { return !queue_.empty() || closed_; });
    --waiting_;
    if (!ready || queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    ++taken_;
    changed_.notify_all();
    return value;
  }

  // Blocks until a value arrives; nothing only when closed and drained.
  std::optional<T> Receive() { return ReceiveUntil(SteadyTime::max()); }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }

  std::size_t Capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  std::uint64_t sent_ = 0;   // values ever queued
  std::uint64_t taken_ = 0;  // values ever received
  std::size_t waiting_ = 0;  // receivers blocked right now
  bool closed_ = false;
};

// A point in time by which something must be done, fixed at creation. A zero
// or negative duration has passed already. Doubles as the one-shot timer:
// wait on When() together with a Channel.
class Deadline {
 public:
  explicit Deadline(std::chrono::nanoseconds timeout);

  // True once the deadline has passed.
  bool Done() const;
  // Blocks until the deadline has passed.
  void Wait() const;
  // Empty before the deadline, "context deadline exceeded" after it.
  runtime::util::Error Err() const;

  SteadyTime When() const { return when_; }
  std::chrono::nanoseconds Timeout() const { return timeout_; }
  // Wall-clock time of the deadline, for log lines.
  runtime::util::Time WallTime() const { return wall_; }
  // Time left, zero once passed.
  std::chrono::nanoseconds Remaining() const;

 private:
  std::chrono::nanoseconds timeout_;
  SteadyTime when_;
  runtime::util::Time wall_;
};

// The error a passed deadline reports.
runtime::util::Error DeadlineExceeded();

// "deadline(2024-01-02 03:04:05.5 +0000 UTC [9m59.9s])".
void formatValue(std::string& out, const Deadline& deadline, runtime::util::FormatSpec spec);

}  // namespace common::platform
