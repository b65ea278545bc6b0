#include "common/platform/sync.h"

#include <algorithm>
#include <thread>

namespace common::platform {

namespace {

// now + timeout without overflowing for "practically forever" limits.
SteadyTime AddSaturated(SteadyTime now, std::chrono::nanoseconds timeout) {
  using Dur = SteadyTime::duration;
  const auto room = SteadyTime::max() - now;
  if (timeout > std::chrono::duration_cast<std::chrono::nanoseconds>(room))
    return SteadyTime::max();
  if (timeout.count() < 0 &&
      -timeout > std::chrono::duration_cast<std::chrono::nanoseconds>(now - SteadyTime::min())) {
    return SteadyTime::min();
  }
  return now + std::chrono::duration_cast<Dur>(timeout);
}

}  // namespace

Deadline::Deadline(std::chrono::nanoseconds timeout)
    : timeout_(timeout),
      // A limit that has passed already is "now": a time point far in the
      // past would overflow the clock arithmetic of the waits on it.
      when_(AddSaturated(std::chrono::steady_clock::now(),
                         std::max(timeout, std::chrono::nanoseconds(0)))),
      wall_(runtime::util::Time::Now().Add(timeout)) {}

bool Deadline::Done() const { return std::chrono::steady_clock::now() >= when_; }

void Deadline::Wait() const {
  while (!Done()) std::this_thread::sleep_until(when_);
}

runtime::util::Error Deadline::Err() const {
  return Done() ? DeadlineExceeded() : runtime::util::Error();
}

std::chrono::nanoseconds Deadline::Remaining() const {
  const auto now = std::chrono::steady_clock::now();
  if (now >= when_) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when_ - now);
}

runtime::util::Error DeadlineExceeded() {
  static const runtime::util::Error err = runtime::util::Error::New("context deadline exceeded");
  return err;
}

void formatValue(std::string& out, const Deadline& deadline, runtime::util::FormatSpec) {
  out += runtime::util::Format("deadline(%v [%v])", deadline.WallTime(), deadline.Remaining());
}

}  // namespace common::platform
