#pragma once
// The process-wide list of forwarding threads that the watchdog reports on.
#include <cstddef>
#include <mutex>
#include <vector>

#include "support/threads.h"

namespace corvane {

class ThreadRegistry {
 public:
  // The one registry, created empty on first use (thread-safe).
  static ThreadRegistry& instance();

  // Appends at the end, holding the lock for this one append.
  void append(ThreadHandle handle);

  // Calls `visit` for each handle in the order of entry, holding the lock for the whole walk.
  template <class Visit>
  void walk(Visit&& visit) const {
    std::lock_guard lock(mutex_);
    for (const ThreadHandle& handle : handles_) visit(handle);
  }

  std::size_t size() const;

 private:
  ThreadRegistry() = default;
  mutable std::mutex mutex_;
  std::vector<ThreadHandle> handles_;
};

}  // namespace corvane
