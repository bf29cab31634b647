#pragma once
// The stack's data channel: its identity, its state and the user's callbacks. Sending and
// closing go to the peer connection that carries it (ChannelHost); the channel table changes
// its state through the operations below, each of which queues the channel's own event.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc/data_channel.h"
#include "rtc/event_queue.h"
#include "rtc/sctp_reliability.h"

namespace corvane::rtc {

class DataChannelImpl;

class ChannelHost {
 public:
  virtual ~ChannelHost() = default;
  virtual Result<void> send_on(DataChannelImpl& channel, std::span<const std::byte> message) = 0;
  virtual std::unique_ptr<DataChannel::Batch> batch_on(std::shared_ptr<DataChannelImpl> channel) = 0;
  virtual Result<void> close_channel(DataChannelImpl& channel) = 0;
  // Runs the task on the worker and waits for it (inline when already there).
  virtual void run_on_worker(std::function<void()> task) = 0;
  virtual void post_to_worker(std::function<void()> task) = 0;
};

class DataChannelImpl final : public DataChannel, public std::enable_shared_from_this<DataChannelImpl> {
 public:
  // Connecting → Open → Closing → Closed; Closed from any state. Nothing leaves Closed.
  enum class State { Connecting, Open, Closing, Closed };

  DataChannelImpl(std::weak_ptr<ChannelHost> host, std::string label, DataChannelInit init,
                  bool remote);

  std::string label() const override { return label_; }
  std::string protocol() const override { return init_.protocol; }
  std::uint16_t id() const override { return id_.load(std::memory_order_acquire); }
  bool ordered() const override { return init_.ordered; }
  bool is_open() const override { return state() == State::Open; }

  void on_open(std::function<void()> callback) override;
  void on_close(std::function<void()> callback) override;
  void on_message(std::function<void(std::span<const std::byte>, bool)> callback) override;

  Result<void> send(std::span<const std::byte> message) override;
  std::unique_ptr<Batch> batch() override;
  Result<void> close() override;

  // Stack side, under io_mutex(). The queued events run on the worker.
  const DataChannelInit& init() const { return init_; }
  bool remote() const { return remote_; }
  SctpReliability reliability() const { return {init_.max_retransmits, init_.max_packet_life_time}; }
  void assign_id(std::uint16_t id) {
    id_.store(id, std::memory_order_release);
    has_id_.store(true, std::memory_order_release);
  }
  bool has_id() const { return has_id_.load(std::memory_order_acquire); }
  State state() const { return state_.load(std::memory_order_acquire); }

  // Connecting → Open, queuing on_open; does nothing in any other state.
  void open(EventQueue& events);
  // Our stream reset is under way.
  void start_closing();
  // → Closed, queuing on_close; does nothing when already closed.
  void close(EventQueue& events);
  // → Closed with no event: the peer connection is being destroyed.
  void close_quietly();
  // Queues on_message.
  void receive(std::vector<std::byte> message, bool is_text, EventQueue& events);
  // Runs on_message: the queued event does, on the worker.
  void deliver(std::span<const std::byte> message, bool is_text);

 private:
  // The one place that decides which state changes are legal; false when this one is not.
  bool move_to(State next);
  void fire_open();
  void fire_close();

  std::weak_ptr<ChannelHost> host_;
  const std::string label_;
  const DataChannelInit init_;
  const bool remote_;
  std::atomic<std::uint16_t> id_{0};
  std::atomic<bool> has_id_{false};
  std::atomic<State> state_{State::Connecting};
  // Worker only.
  std::function<void()> on_open_;
  std::function<void()> on_close_;
  std::function<void(std::span<const std::byte>, bool)> on_message_;
  bool open_fired_ = false;
  bool close_fired_ = false;
};

}  // namespace corvane::rtc
