// The test driver's event lines on stdout, written by a thread of their own: a slow reader of
// the pipe then delays only that thread, never the stack's worker that raised the event.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::tools {

class EventOutput {
 public:
  EventOutput();
  ~EventOutput();  // writes what is still queued, then stops
  EventOutput(const EventOutput&) = delete;
  EventOutput& operator=(const EventOutput&) = delete;

  // Queues one line. Until the answer is out, lines are held back so that it comes first.
  void emit(std::string line);
  void emit_answer(std::string line);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::vector<std::string> held_;
  bool answer_out_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace corvane::tools
