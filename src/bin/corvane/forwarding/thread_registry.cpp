#include "bin/corvane/forwarding/thread_registry.h"

#include <utility>

namespace corvane {

ThreadRegistry& ThreadRegistry::instance() {
  // A function-local static: created exactly once, a concurrent first user waits for it.
  static ThreadRegistry registry;
  return registry;
}

void ThreadRegistry::append(ThreadHandle handle) {
  std::lock_guard lock(mutex_);
  handles_.push_back(std::move(handle));
}

std::size_t ThreadRegistry::size() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

}  // namespace corvane
