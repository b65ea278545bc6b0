/*
 * Exercises the Channel and Deadline primitives with real threads and sleeps. A capacity of 0
 * makes the channel a rendezvous, where a send completes only when a receiver takes the value. A
 * positive capacity buffers values without blocking until full. Closing the channel withdraws
 * blocked sends but still lets queued values drain. Deadline reports expiry, its error text and
 * the time left, and its absolute time point can bound a channel wait.
 */
#include "common/platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace common::platform {
namespace {

using namespace std::chrono_literals;

// Turns a relative delay into the absolute steady-clock time point that ReceiveUntil expects; the
// 5s bounds used below are loose so a slow machine passes but a hang still fails.
SteadyTime In(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

TEST(Channel, RendezvousSendWaitsForTheReceiver) {
  Channel<int> ch(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  // Gives the sender time to block; if Send finished without a receiver, sent would already be
  // true on the next line.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sent) << "a rendezvous send must not complete without a receiver";
  // This receive is what lets the blocked Send return, so the join must come after it or the test
  // would deadlock.
  auto got = ch.ReceiveUntil(In(5s));
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 7);
  EXPECT_TRUE(sent);
}

TEST(Channel, RendezvousTrySendNeedsAWaitingReceiver) {
  Channel<int> ch(0);
  // No receiver is waiting, so a rendezvous TrySend must fail instead of queueing.
  EXPECT_FALSE(ch.TrySend(1));
  // The loop after this thread retries TrySend until the receiver is actually parked in
  // ReceiveUntil; a single attempt could run before the thread gets there.
  std::thread receiver([&] {
    auto got = ch.ReceiveUntil(In(5s));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 2);
  });
  while (!ch.TrySend(2)) std::this_thread::sleep_for(1ms);
  receiver.join();
}

TEST(Channel, CapacityOneHoldsOneValueWithoutBlocking) {
  Channel<std::string> ch(1);
  EXPECT_TRUE(ch.TrySend("request"));
  // Capacity 1 is full after one value, so the second TrySend fails at once instead of blocking.
  EXPECT_FALSE(ch.TrySend("second")) << "full";
  // A deadline that has passed still yields a value that is already queued.
  auto got = ch.ReceiveUntil(std::chrono::steady_clock::now() - 1s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "request");
  // The receive above freed the only slot, so this blocking Send returns right away.
  EXPECT_TRUE(ch.Send("again"));
}

TEST(Channel, ReceiveUntilTimesOutWhenNothingArrives) {
  Channel<int> ch(1);
  auto start = std::chrono::steady_clock::now();
  // Nothing is ever sent, so the receive returns empty only once the deadline passes; the next
  // checks require at least 150ms and no hang.
  EXPECT_FALSE(ch.ReceiveUntil(In(150ms)).has_value());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 10s);
}

TEST(Channel, CloseReleasesABlockedRendezvousSender) {
  Channel<int> ch(0);
  // Send blocks for lack of a receiver and must return false once Close runs.
  std::thread sender([&] { EXPECT_FALSE(ch.Send(1)); });
  // Lets the sender block before Close, so Close releases a waiting send rather than beating it.
  std::this_thread::sleep_for(50ms);
  ch.Close();
  sender.join();
  EXPECT_FALSE(ch.ReceiveUntil(In(10ms)).has_value()) << "the withdrawn value must not arrive";
  // A closed channel refuses TrySend as well.
  EXPECT_FALSE(ch.TrySend(2));
}

TEST(Channel, CloseStillDrainsQueuedValues) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.Send(1));
  ch.Close();
  // After Close new sends fail, yet the value queued earlier is still received, and the next
  // Receive reports end with nullopt instead of blocking.
  EXPECT_FALSE(ch.Send(2));
  EXPECT_EQ(ch.Receive(), std::optional<int>(1));
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Deadline, ErrReadsContextDeadlineExceededOncePassed) {
  Deadline later(10s);
  EXPECT_FALSE(later.Done());
  EXPECT_FALSE(later.Err());
  EXPECT_GT(later.Remaining(), 9s);

  Deadline soon(50ms);
  // Wait blocks until the 50ms deadline has passed, so Done and Err are checked after expiry.
  soon.Wait();
  EXPECT_TRUE(soon.Done());
  EXPECT_EQ(soon.Err().Message(), "context deadline exceeded");
}

TEST(Deadline, ZeroOrNegativeHasAlreadyPassed) {
  // Both a zero and a negative timeout (-5s) count as already expired, and Remaining is clamped to
  // 0ns instead of going negative.
  for (std::chrono::nanoseconds d : {0ns, -5000000000ns}) {
    Deadline deadline(d);
    EXPECT_TRUE(deadline.Done());
    EXPECT_EQ(deadline.Err().Message(), "context deadline exceeded");
    EXPECT_EQ(deadline.Remaining(), 0ns);
  }
}

TEST(Deadline, HugeTimeoutDoesNotWrapIntoThePast) {
  // Adding nanoseconds::max to the current time would overflow; the deadline must still lie in the
  // future rather than wrapping into the past.
  Deadline forever(std::chrono::nanoseconds::max());
  EXPECT_FALSE(forever.Done());
}

TEST(Deadline, ServesAsTheTimerOfAChannelWait) {
  Channel<int> queue(1);
  Deadline timer(100ms);
  // When() yields the absolute time point, so the empty receive returns only after the timer has
  // expired, which the next line confirms.
  EXPECT_FALSE(queue.ReceiveUntil(timer.When()).has_value());
  EXPECT_TRUE(timer.Done());
}

}  // namespace
}  // namespace common::platform
