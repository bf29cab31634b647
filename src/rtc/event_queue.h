#pragma once
// User callbacks the stack queues while it holds its lock and runs once the lock is released,
// so that a callback may call back into the stack.
#include <functional>
#include <utility>
#include <vector>

namespace corvane::rtc {

class EventQueue {
 public:
  void push(std::function<void()> event) { events_.push_back(std::move(event)); }
  std::vector<std::function<void()>> take() { return std::exchange(events_, {}); }

 private:
  std::vector<std::function<void()>> events_;
};

}  // namespace corvane::rtc
