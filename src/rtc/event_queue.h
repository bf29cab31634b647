#pragma once
// User callbacks the stack queues while it holds io_mutex() and runs once it is released, so
// that a callback may call back into the stack (see rtc/io_lock.h).
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::rtc {

class EventQueue {
 public:
  void push(std::function<void()> event) {
    run_.reset();  // a later message must not overtake this event
    events_.push_back(std::move(event));
  }

  // Queues a message for `receiver`, whose deliver(payload, is_text) hands it on. Messages for
  // one receiver queued back to back (those of one received packet) share one event that hands
  // them all over in one pass; any other event, or taking the queue, ends such a run.
  template <class Receiver>
  void push_message(std::shared_ptr<Receiver> receiver, std::vector<std::byte> message, bool is_text) {
    if (run_ && run_->receiver == receiver.get()) {
      run_->messages.emplace_back(std::move(message), is_text);
      return;
    }
    auto run = std::make_shared<MessageRun>();
    run->receiver = receiver.get();
    run->messages.emplace_back(std::move(message), is_text);
    events_.push_back([run, receiver = std::move(receiver)] {
      for (const auto& [payload, text] : run->messages) receiver->deliver(payload, text);
    });
    run_ = std::move(run);
  }

  std::vector<std::function<void()>> take() {
    run_.reset();  // its event is on its way: nothing more joins it
    return std::exchange(events_, {});
  }

 private:
  struct MessageRun {
    const void* receiver = nullptr;  // kept alive by the run's event
    std::vector<std::pair<std::vector<std::byte>, bool>> messages;  // payload, is text
  };
  std::vector<std::function<void()>> events_;
  std::shared_ptr<MessageRun> run_;  // set while its event is the last one queued
};

}  // namespace corvane::rtc
