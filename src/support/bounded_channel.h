#pragma once
// A bounded multi-producer multi-consumer channel of move-only elements.
//
// Room for `capacity` elements is set aside at creation. Handles are counted: a receiver is
// told "closed" only once the channel is empty and no sender is left, a sender only once no
// receiver is left. Puts never wait. Copying a handle makes a further end of the same channel.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

enum class PutStatus { Ok, Full, Closed };
enum class ReceiveStatus { Value, Empty, Timeout, Closed };

// The outcome of a put; a refused element is handed back in `element`.
template <class T>
struct PutResult {
  PutStatus status;
  std::optional<T> element;

  bool ok() const { return status == PutStatus::Ok; }
};

// The outcome of a receive; `value` is set exactly when `status` is Value.
template <class T>
struct ReceiveResult {
  ReceiveStatus status;
  std::optional<T> value;

  bool has_value() const { return status == ReceiveStatus::Value; }
};

namespace detail {

template <class T>
class ChannelCore {
 public:
  explicit ChannelCore(std::size_t capacity) : slots_(capacity) {}

  std::size_t capacity() const { return slots_.size(); }
  std::size_t length() const { return length_.load(std::memory_order_relaxed); }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --senders_ == 0;
    }
    if (last) readable_.notify_all();  // waiting receivers now see "closed"
  }
  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    --receivers_;
  }

  PutResult<T> try_put(T element) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      if (receivers_ == 0) return {PutStatus::Closed, std::move(element)};
      if (count_ == slots_.size()) return {PutStatus::Full, std::move(element)};
      slots_[(head_ + count_) % slots_.size()].emplace(std::move(element));
      // Each element queued while receivers sleep has woken one of them: only when more
      // sleep than there are elements is one left to wake. An awake receiver costs nothing.
      wake = sleeping_ > count_;
      ++count_;
      length_.store(count_, std::memory_order_relaxed);
    }
    if (wake) readable_.notify_one();
    return {PutStatus::Ok, std::nullopt};
  }

  ReceiveResult<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (count_ > 0) return {ReceiveStatus::Value, take_locked()};
    return {senders_ == 0 ? ReceiveStatus::Closed : ReceiveStatus::Empty, std::nullopt};
  }

  ReceiveResult<T> receive_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    if (count_ == 0 && senders_ != 0) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      ++sleeping_;
      readable_.wait_until(lock, deadline, [&] { return count_ > 0 || senders_ == 0; });
      --sleeping_;
    }
    if (count_ > 0) return {ReceiveStatus::Value, take_locked()};
    return {senders_ == 0 ? ReceiveStatus::Closed : ReceiveStatus::Timeout, std::nullopt};
  }

  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    readable_.wait(lock, [&] { return count_ > 0 || senders_ == 0; });
    --sleeping_;
    if (count_ > 0) return take_locked();
    return std::nullopt;
  }

 private:
  T take_locked() {
    std::optional<T>& slot = slots_[head_];
    T element = std::move(*slot);
    slot.reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    length_.store(count_, std::memory_order_relaxed);
    return element;
  }

  std::mutex mutex_;
  std::condition_variable readable_;
  std::vector<std::optional<T>> slots_;  // ring buffer, allocated once
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t senders_ = 0;
  std::size_t receivers_ = 0;
  std::size_t sleeping_ = 0;  // receivers inside a wait
  std::atomic<std::size_t> length_{0};
};

}  // namespace detail

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel(std::size_t capacity);

// A sending end. A moved-from sender reports every put as closed.
template <class T>
class BoundedSender {
 public:
  BoundedSender(const BoundedSender& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  BoundedSender(BoundedSender&& other) noexcept = default;
  BoundedSender& operator=(BoundedSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BoundedSender() {
    if (core_) core_->drop_sender();
  }

  // Never waits: Ok, or Full / Closed with the element handed back.
  PutResult<T> try_put(T element) {
    if (!core_) return {PutStatus::Closed, std::move(element)};
    return core_->try_put(std::move(element));
  }

  // The number of queued elements at this moment, read without the channel's lock.
  std::size_t length() const { return core_ ? core_->length() : 0; }
  std::size_t capacity() const { return core_ ? core_->capacity() : 0; }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_channel(std::size_t);
  explicit BoundedSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    core_->add_sender();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A receiving end. A moved-from receiver reports closed.
template <class T>
class BoundedReceiver {
 public:
  BoundedReceiver(const BoundedReceiver& other) : core_(other.core_) {
    if (core_) core_->add_receiver();
  }
  BoundedReceiver(BoundedReceiver&& other) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BoundedReceiver() {
    if (core_) core_->drop_receiver();
  }

  // Value, Empty, or Closed (empty and no sender left).
  ReceiveResult<T> try_receive() {
    if (!core_) return {ReceiveStatus::Closed, std::nullopt};
    return core_->try_receive();
  }

  // Value as soon as there is one; Timeout when none came in time; Closed at once when the
  // channel is empty and no sender is left.
  ReceiveResult<T> receive_for(std::chrono::steady_clock::duration timeout) {
    if (!core_) return {ReceiveStatus::Closed, std::nullopt};
    return core_->receive_for(timeout);
  }

  // Waits without limit; nullopt means closed.
  std::optional<T> receive() {
    if (!core_) return std::nullopt;
    return core_->receive();
  }

  std::size_t length() const { return core_ ? core_->length() : 0; }
  std::size_t capacity() const { return core_ ? core_->capacity() : 0; }

 private:
  template <class U>
  friend std::pair<BoundedSender<U>, BoundedReceiver<U>> make_bounded_channel(std::size_t);
  explicit BoundedReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    core_->add_receiver();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// Creates a channel with room for `capacity` (at least 1) elements: one sender, one receiver.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> make_bounded_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(core), BoundedReceiver<T>(core)};
}

}  // namespace corvane
