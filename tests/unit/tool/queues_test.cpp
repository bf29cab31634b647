/*
 * Checks the channel types used by the forwarding code, each created as a sender and receiver
 * pair. SendQueue holds up to 128 datagrams and has a timed receive. StopChannel keeps at most
 * four trues, shared by copied receivers. ExitNotifier keeps one message, and its wait also ends
 * when every sender is gone. ThreadRegistry is one list of thread handles for the whole process.
 * Dropping one side changes what the other sees: Closed on receive, or a silent drop on put.
 */
#include "bin/corvane/forwarding/queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bin/corvane/forwarding/thread_registry.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Builds a datagram whose buffer holds size copies of fill and whose second field records that
// same length.
DatagramBuffer datagram(std::size_t size, std::byte fill) {
  return DatagramBuffer{std::vector<std::byte>(size, fill), size};
}

TEST(SendQueue, HoldsOneHundredTwentyEightThenRefusesWithoutLosingContent) {
  auto [tx, rx] = SendQueue::create();
  for (int i = 0; i < 128; ++i)
    ASSERT_TRUE(tx.try_put(datagram(1, std::byte(i))).ok()) << "put " << i;
  // The 129th put is refused with Full and hands the datagram back in element, so its content is
  // not lost.
  auto refused = tx.try_put(datagram(5, std::byte{0xff}));
  EXPECT_EQ(refused.status, PutStatus::Full);
  EXPECT_EQ(refused.element->buffer.size(), 5u);
  EXPECT_EQ(tx.length(), 128u);

  // Taking the oldest item, fill 0, frees one slot, so the next put succeeds and goes to the back.
  EXPECT_EQ(rx.receive_for(1s).value->buffer[0], std::byte{0});
  EXPECT_TRUE(tx.try_put(datagram(1, std::byte{200})).ok());
  // Order is first in, first out: fills 1 to 127 come next, then the 200 that was put after the
  // first receive.
  for (int i = 1; i < 128; ++i) EXPECT_EQ(rx.receive_for(1s).value->buffer[0], std::byte(i));
  EXPECT_EQ(rx.receive_for(1s).value->buffer[0], std::byte{200});
}

TEST(SendQueue, EmptyQueueTimesOutAfterOneSecondWhileASenderIsLeft) {
  auto [tx, rx] = SendQueue::create();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.receive_for(1s).status, ReceiveStatus::Timeout);
  // Timeout is reported only after the full second has passed on the steady clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  { auto gone = std::move(tx); }
  // With its only sender moved into a scope that has ended, the receiver gets Closed instead of
  // waiting.
  EXPECT_EQ(rx.receive_for(1s).status, ReceiveStatus::Closed);
}

TEST(StopChannel, HoldsFourTruesAndEachReachesOneReceiver) {
  auto [tx, rx] = StopChannel::create();
  // request_stop on a full channel drops the extra true without blocking or failing.
  for (int i = 0; i < 5; ++i) StopChannel::request_stop(tx);
  EXPECT_EQ(tx.length(), 4u);  // the fifth was dropped

  // A copied receiver draws from the same channel, so the four trues are split between rx and
  // other, and each is taken once.
  auto other = rx;
  int stops = 0;
  for (int i = 0; i < 3; ++i) stops += StopChannel::stop_requested(rx);
  stops += StopChannel::stop_requested(other);
  EXPECT_EQ(stops, 4);
  EXPECT_FALSE(StopChannel::stop_requested(rx));
  EXPECT_FALSE(StopChannel::stop_requested(other));
}

TEST(StopChannel, FalseEmptyAndClosedMeanNoStop) {
  auto [tx, rx] = StopChannel::create();
  // A false is put directly to show that stop_requested takes it off but does not report a stop.
  ASSERT_TRUE(tx.try_put(false).ok());
  EXPECT_FALSE(StopChannel::stop_requested(rx));
  EXPECT_EQ(rx.length(), 0u);  // the false was taken off
  EXPECT_FALSE(StopChannel::stop_requested(rx));  // empty
  { auto gone = std::move(tx); }
  EXPECT_FALSE(StopChannel::stop_requested(rx));  // closed
  // A put with no receiver left is silently dropped.
  auto [lonely_tx, lonely_rx] = StopChannel::create();
  { auto gone = std::move(lonely_rx); }
  StopChannel::request_stop(lonely_tx);
  // With no receiver left the put is dropped, so the channel stays at length zero.
  EXPECT_EQ(lonely_tx.length(), 0u);
}

TEST(ExitNotifier, KeepsOneMessageAndEndsTheWaitOnce) {
  auto [tx, rx] = ExitNotifier::create();
  auto second = tx;
  ExitNotifier::notify(tx);
  ExitNotifier::notify(second);  // dropped: one already waits
  EXPECT_EQ(rx.length(), 1u);
  // wait consumes the waiting message and leaves the channel empty.
  ExitNotifier::wait(rx);
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::Empty);
}

TEST(ExitNotifier, WaitEndsWhenTheLastSenderGoesAndLateNotificationsAreDropped) {
  auto [tx, rx] = ExitNotifier::create();
  std::atomic<bool> woke{false};
  // The receiver is moved into the thread, so the main thread holds only senders and dropping them
  // must end the wait.
  std::thread waiter([&, r = std::move(rx)]() mutable {
    ExitNotifier::wait(r);
    woke = true;
  });
  // The sleeps give the waiter time to end too early; they show it has not ended, not that it
  // never would.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  auto keep = tx;
  { auto gone = std::move(tx); }
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);  // one sender still held
  { auto gone = std::move(keep); }
  // Dropping the last sender ends the wait, so join returns.
  waiter.join();
  EXPECT_TRUE(woke);

  auto [late_tx, late_rx] = ExitNotifier::create();
  { auto gone = std::move(late_rx); }
  ExitNotifier::notify(late_tx);  // receiver gone: dropped, no failure
}

TEST(ThreadRegistry, OneListForEveryUserKeptInOrderOfEntry) {
  // Concurrent first use: everybody gets the same registry.
  std::vector<ThreadRegistry*> seen(8);
  // Eight threads call instance() at once, and every one must get the same address.
  std::vector<std::thread> users;
  for (std::size_t i = 0; i < seen.size(); ++i)
    users.emplace_back([&seen, i] { seen[i] = &ThreadRegistry::instance(); });
  for (auto& t : users) t.join();
  for (auto* registry : seen) EXPECT_EQ(registry, &ThreadRegistry::instance());

  ThreadRegistry& registry = ThreadRegistry::instance();
  // Earlier tests in this process may have appended handles, so only the last three are checked.
  const std::size_t before = registry.size();
  auto finished = std::make_shared<std::atomic<bool>>(true);
  auto running = std::make_shared<std::atomic<bool>>(false);
  registry.append(ThreadHandle(finished));
  registry.append(ThreadHandle(running));
  registry.append(ThreadHandle(finished));

  std::vector<bool> states;
  // walk visits handles in the order they were appended; is_finished reads the shared flag each
  // handle was built with.
  registry.walk([&](const ThreadHandle& handle) { states.push_back(handle.is_finished()); });
  ASSERT_EQ(states.size(), before + 3);
  EXPECT_EQ(std::vector<bool>(states.end() - 3, states.end()), (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace corvane
