#include "support/bounded_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Item = std::unique_ptr<int>;  // move-only, like the datagram buffers

TEST(BoundedChannel, FillsToCapacityThenHandsBackAsFull) {
  auto [tx, rx] = make_bounded_channel<Item>(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.try_put(std::make_unique<int>(i)).status, PutStatus::Ok);
  EXPECT_EQ(tx.length(), 3u);

  auto refused = tx.try_put(std::make_unique<int>(99));
  EXPECT_EQ(refused.status, PutStatus::Full);
  ASSERT_TRUE(refused.element.has_value());
  EXPECT_EQ(**refused.element, 99);  // handed back intact
  EXPECT_EQ(tx.length(), 3u);

  // First in, first out; one receive makes room for one more.
  auto first = rx.try_receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first.value, 0);
  EXPECT_EQ(tx.try_put(std::make_unique<int>(3)).status, PutStatus::Ok);
  for (int expected = 1; expected <= 3; ++expected) EXPECT_EQ(**rx.try_receive().value, expected);
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::Empty);
  EXPECT_EQ(rx.length(), 0u);
}

TEST(BoundedChannel, PutReportsClosedOnlyWhenNoReceiverIsLeft) {
  auto [tx, rx] = make_bounded_channel<Item>(1);
  auto second_receiver = rx;
  { auto gone = std::move(rx); }
  // One receiver still held: the full channel is full, not closed.
  EXPECT_EQ(tx.try_put(std::make_unique<int>(1)).status, PutStatus::Ok);
  EXPECT_EQ(tx.try_put(std::make_unique<int>(2)).status, PutStatus::Full);
  { auto gone = std::move(second_receiver); }
  auto refused = tx.try_put(std::make_unique<int>(3));
  EXPECT_EQ(refused.status, PutStatus::Closed);
  ASSERT_TRUE(refused.element.has_value());
  EXPECT_EQ(**refused.element, 3);
}

TEST(BoundedChannel, ReceiverDrainsThenReportsClosedWhenNoSenderIsLeft) {
  auto [tx, rx] = make_bounded_channel<Item>(4);
  auto second_sender = tx;
  ASSERT_TRUE(tx.try_put(std::make_unique<int>(7)).ok());
  { auto gone = std::move(tx); }
  // A sender is still held: an empty channel times out, it is not closed.
  EXPECT_EQ(**rx.receive_for(1h).value, 7);
  EXPECT_EQ(rx.receive_for(20ms).status, ReceiveStatus::Timeout);
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::Empty);

  ASSERT_TRUE(second_sender.try_put(std::make_unique<int>(8)).ok());
  { auto gone = std::move(second_sender); }
  // Queued elements still arrive after the last sender is gone; then closed, at once.
  EXPECT_EQ(**rx.receive_for(1h).value, 8);
  EXPECT_EQ(rx.receive_for(1h).status, ReceiveStatus::Closed);
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::Closed);
  EXPECT_FALSE(rx.receive().has_value());
}

TEST(BoundedChannel, MovedFromHandlesAreClosedAndDoNotCount) {
  auto [tx, rx] = make_bounded_channel<int>(2);
  auto moved_tx = std::move(tx);
  auto moved_rx = std::move(rx);
  EXPECT_EQ(tx.try_put(1).status, PutStatus::Closed);      // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::Closed);  // NOLINT(bugprone-use-after-move)
  // Copy-assignment over a live handle releases the old end and counts the new one.
  auto [other_tx, other_rx] = make_bounded_channel<int>(2);
  other_tx = moved_tx;
  EXPECT_EQ(other_rx.try_receive().status, ReceiveStatus::Closed);
  EXPECT_TRUE(other_tx.try_put(5).ok());
  { auto gone = std::move(moved_tx); }
  EXPECT_EQ(moved_rx.try_receive().value, 5);
  EXPECT_EQ(moved_rx.try_receive().status, ReceiveStatus::Empty);  // other_tx still counts
}

TEST(BoundedChannel, WaitingReceiversWakeForAnElementAndForTheLastSenderLeaving) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  auto waiter_rx = rx;
  std::optional<int> got;
  std::thread blocking([&] { got = waiter_rx.receive(); });
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(tx.try_put(42).ok());
  blocking.join();
  EXPECT_EQ(got, 42);

  ReceiveResult<int> timed{ReceiveStatus::Empty, std::nullopt};
  bool blocking_closed = false;
  std::thread timed_waiter([&, r = rx]() mutable { timed = r.receive_for(1h); });
  std::thread blocking_waiter([&, r = rx]() mutable { blocking_closed = !r.receive().has_value(); });
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(tx); }
  timed_waiter.join();
  blocking_waiter.join();
  EXPECT_EQ(timed.status, ReceiveStatus::Closed);
  EXPECT_TRUE(blocking_closed);
}

// Puts wake only receivers that sleep: however puts and waits interleave, as many elements as
// there are blocked receivers must wake every one of them (a missed wake hangs here).
TEST(BoundedChannel, AsManyPutsAsSleepingReceiversWakeEachOfThem) {
  for (int receivers : {1, 2, 4}) {
    for (int round = 0; round < 200; ++round) {
      auto [tx, rx] = make_bounded_channel<int>(8);
      std::atomic<int> woken{0};
      std::vector<std::thread> threads;
      for (int r = 0; r < receivers; ++r)
        threads.emplace_back([&, r = rx]() mutable {
          if (r.receive().has_value()) ++woken;
        });
      if (round % 2 == 0) std::this_thread::sleep_for(1ms);  // mostly asleep by now
      for (int i = 0; i < receivers; ++i) ASSERT_TRUE(tx.try_put(i).ok());
      for (auto& t : threads) t.join();
      EXPECT_EQ(woken, receivers);
    }
  }
}

// Many producers and consumers: every element is taken exactly once, and the length never
// passes the capacity. Also the case to run under ThreadSanitizer.
TEST(BoundedChannel, ManyProducersAndConsumersTakeEachElementOnce) {
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 20000;
  auto [tx, rx] = make_bounded_channel<Item>(16);
  std::atomic<bool> length_exceeded{false};
  std::vector<std::vector<int>> taken(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c, r = rx]() mutable {
      while (true) {
        auto got = r.receive_for(1s);
        if (got.status == ReceiveStatus::Closed) return;
        if (got.has_value()) taken[c].push_back(**got.value);
      }
    });
  }
  { auto gone = std::move(rx); }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p, s = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i) {
        Item item = std::make_unique<int>(p * kPerProducer + i);
        while (true) {
          auto put = s.try_put(std::move(item));
          if (put.ok()) break;
          ASSERT_EQ(put.status, PutStatus::Full);
          item = std::move(*put.element);
          std::this_thread::yield();
        }
        if (s.length() > s.capacity()) length_exceeded = true;
      }
    });
  }
  { auto gone = std::move(tx); }
  for (auto& t : threads) t.join();

  std::set<int> all;
  std::size_t total = 0;
  for (auto& per_consumer : taken) {
    total += per_consumer.size();
    all.insert(per_consumer.begin(), per_consumer.end());
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kProducers * kPerProducer));
  EXPECT_EQ(all.size(), total);
  EXPECT_FALSE(length_exceeded);
}

}  // namespace
}  // namespace corvane
