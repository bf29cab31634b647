/*
 * Runs two endless observers that only write log lines, and starts the watchdog thread.
 * queue_monitor logs the lengths of a channel's two send queues every 10 seconds.
 * thread_liveness_monitor calls report_thread_liveness every 600 seconds. Each such call first
 * checks the clock, then walks the process-wide ThreadRegistry under its lock and logs one line
 * per handle. start_watchdog runs thread_liveness_monitor on a thread named "Watchdog".
 */
#include "bin/corvane/forwarding/monitors.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "bin/corvane/forwarding/thread_registry.h"
#include "support/fatal.h"
#include "support/log.h"

namespace corvane {

namespace {
// The sleep between two queue-length lines.
constexpr std::chrono::seconds kQueueMonitorPeriod{10};
// The sleep between two registry walks.
constexpr std::chrono::seconds kWatchdogPeriod{600};

// The same for every handle: a handle carries no name worth printing.
constexpr const char* kHandleText = "ThreadHandle";
}  // namespace

void queue_monitor(SendQueue::Sender webrtc_queue, SendQueue::Sender udp_queue) {
  while (true) {
    LOG_INFO("WebRTC SendQueue: " + std::to_string(webrtc_queue.length()) +
             ", OtherSocketSendQueue: " + std::to_string(udp_queue.length()) + ".");
    std::this_thread::sleep_for(kQueueMonitorPeriod);
  }
}

void require_clock_after_unix_epoch() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A negative count means a time before the epoch: a clock one second before it reads -1 and
  // stops the process.
  if (seconds.count() < 0)
    fatal("This software is not supposed to be used before UNIX was invented.",
          "the clock reads " + std::to_string(seconds.count()) +
              " seconds, which does not fit an unsigned number");
}

void report_thread_liveness() {
  require_clock_after_unix_epoch();
  // The registry lock is held for the whole walk, so any append waits until every line is logged.
  ThreadRegistry::instance().walk([](const ThreadHandle& handle) {
    if (handle.is_finished())
      LOG_INFO(std::string("Done, dead or killed: ") + kHandleText);
    else
      LOG_INFO(std::string("Alive: ") + kHandleText);
  });
}

void thread_liveness_monitor() {
  while (true) {
    report_thread_liveness();
    std::this_thread::sleep_for(kWatchdogPeriod);
  }
}

Result<ThreadHandle> start_watchdog() {
  return spawn_thread("Watchdog", std::nullopt, [] { thread_liveness_monitor(); });
}

}  // namespace corvane
