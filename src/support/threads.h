#pragma once
// Named, stack-sized, detached threads; core pinning.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/result.h"

namespace corvane {

// Stack of the runtime workers and the forwarding threads. Only sanitizer builds raise it.
inline constexpr std::size_t kThreadStackSize = CORVANE_THREAD_STACK_SIZE;

// Pins the calling thread to the single processor (core mod 64). A refusal is ignored.
void pin_current_thread(std::uint64_t core);

// Handle of a detached thread: it only tells whether the thread's body has returned.
class ThreadHandle {
 public:
  explicit ThreadHandle(std::shared_ptr<const std::atomic<bool>> finished)
      : finished_(std::move(finished)) {}
  bool is_finished() const { return finished_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const std::atomic<bool>> finished_;
};

// Starts a detached thread named `name` (cut to 15 bytes by Linux). Without a stack size the
// platform's default applies.
Result<ThreadHandle> spawn_thread(std::string name, std::optional<std::size_t> stack_size,
                                  std::function<void()> body);

}  // namespace corvane
