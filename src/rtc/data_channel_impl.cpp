/*
 * Implements the user-facing channel over a weakly held host. User calls go to the host, and fail
 * or do nothing once it is gone. Callback registration runs on the worker, where the queued events
 * also run. The stack side changes state only through move_to, and on each legal change queues
 * fire_open or fire_close, which let on_open and on_close run at most once each.
 */
#include "rtc/data_channel_impl.h"

namespace corvane::rtc {

DataChannelImpl::DataChannelImpl(std::weak_ptr<ChannelHost> host, std::string label,
                                 DataChannelInit init, bool remote)
    : host_(std::move(host)), label_(std::move(label)), init_(std::move(init)), remote_(remote) {}

void DataChannelImpl::on_open(std::function<void()> callback) {
  auto host = host_.lock();
  if (!host) return;
  // run_on_worker waits, so the callback is in place when this returns; self keeps the channel
  // alive for the task.
  host->run_on_worker([this, self = shared_from_this(), callback = std::move(callback), host]() mutable {
    on_open_ = std::move(callback);
    // Covers a callback registered after the open event already ran without one.
    if (state() == State::Open && !open_fired_ && on_open_) {
      // Registered on an open channel: it fires at once, as a task of its own.
      open_fired_ = true;
      host->post_to_worker([self] {
        if (self->on_open_) self->on_open_();
      });
    }
  });
}

void DataChannelImpl::on_close(std::function<void()> callback) {
  auto host = host_.lock();
  if (!host) return;
  host->run_on_worker([this, self = shared_from_this(), callback = std::move(callback)]() mutable {
    on_close_ = std::move(callback);
  });
}

void DataChannelImpl::on_message(std::function<void(std::span<const std::byte>, bool)> callback) {
  auto host = host_.lock();
  if (!host) return;
  host->run_on_worker([this, self = shared_from_this(), callback = std::move(callback)]() mutable {
    on_message_ = std::move(callback);
  });
}

Result<void> DataChannelImpl::send(std::span<const std::byte> message) {
  auto host = host_.lock();
  if (!host) return Error{"the peer connection is gone"};
  return host->send_on(*this, message);
}

std::unique_ptr<DataChannel::Batch> DataChannelImpl::batch() {
  auto host = host_.lock();
  // The base batch sends through send(), which reports the missing host for each message.
  if (!host) return DataChannel::batch();  // each send fails as the connection is gone
  return host->batch_on(shared_from_this());
}

Result<void> DataChannelImpl::close() {
  auto host = host_.lock();
  if (!host) return Error{"the peer connection is gone"};
  return host->close_channel(*this);
}

bool DataChannelImpl::move_to(State next) {
  State current = state();
  bool legal = false;
  switch (next) {
    case State::Connecting:
      // Nothing returns to Connecting: it is only the initial state.
      break;
    case State::Open:
      legal = current == State::Connecting;
      break;
    case State::Closing:
      legal = current == State::Connecting || current == State::Open;
      break;
    case State::Closed:
      // Closed is reached from Connecting, Open or Closing, so close() after start_closing() still
      // completes; a second close is refused and queues nothing.
      legal = current != State::Closed;
      break;
  }
  // Release pairs with the acquire load in state().
  if (legal) state_.store(next, std::memory_order_release);
  return legal;
}

void DataChannelImpl::open(EventQueue& events) {
  if (move_to(State::Open)) events.push([self = shared_from_this()] { self->fire_open(); });
}

void DataChannelImpl::start_closing() { move_to(State::Closing); }

void DataChannelImpl::close(EventQueue& events) {
  if (move_to(State::Closed)) events.push([self = shared_from_this()] { self->fire_close(); });
}

void DataChannelImpl::close_quietly() { move_to(State::Closed); }

void DataChannelImpl::receive(std::vector<std::byte> message, bool is_text, EventQueue& events) {
  events.push_message(shared_from_this(), std::move(message), is_text);
}

void DataChannelImpl::deliver(std::span<const std::byte> message, bool is_text) {
  if (on_message_) on_message_(message, is_text);
}

void DataChannelImpl::fire_open() {
  if (open_fired_) return;
  if (on_open_) {
    // Marked only when a callback exists, so an on_open registered later still fires once.
    open_fired_ = true;
    on_open_();
  }
}

void DataChannelImpl::fire_close() {
  if (close_fired_) return;
  // Marked even without a callback, so a close handler registered afterwards is not run.
  close_fired_ = true;
  if (on_close_) on_close_();
}

}  // namespace corvane::rtc
