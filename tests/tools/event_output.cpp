/*
 * Writes lines to stdout from one background thread that is fed by a mutex-guarded queue, so
 * callers of emit only append and signal. Lines emitted before emit_answer wait in held_ and are
 * queued right after the answer line. The destructor sets stop_; the thread then drains the queue,
 * and if no answer ever went out it prints the held lines.
 */
#include "event_output.h"

#include <cstdio>

namespace corvane::tools {

EventOutput::EventOutput() : thread_([this] { run(); }) {}

EventOutput::~EventOutput() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void EventOutput::emit(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (!answer_out_) {
      held_.push_back(std::move(line));
      return;
    }
    queue_.push_back(std::move(line));
  }
  ready_.notify_one();
}

void EventOutput::emit_answer(std::string line) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(line));
    for (auto& held : held_) queue_.push_back(std::move(held));
    held_.clear();
    answer_out_ = true;
  }
  ready_.notify_one();
}

void EventOutput::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) {
      // Nothing was answered: what was held back still goes out, for the test to see why.
      for (const auto& line : held_) std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
      return;
    }
    std::deque<std::string> batch;
    // Swapping takes the whole queue at once, so the lock is free while writing and a blocked
    // stdout never stalls emit().
    batch.swap(queue_);
    lock.unlock();
    for (const auto& line : batch) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    lock.lock();
  }
}

}  // namespace corvane::tools
