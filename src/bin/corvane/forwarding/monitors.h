#pragma once
// Two observers that only write log lines: queue lengths and thread liveness.
#include "bin/corvane/forwarding/queues.h"
#include "support/result.h"
#include "support/threads.h"

namespace corvane {

// Every 10 seconds, the lengths of one channel's two send queues. Never returns. Holding the
// two senders also keeps both queues from reporting closed to their receivers.
[[noreturn]] void queue_monitor(SendQueue::Sender webrtc_queue, SendQueue::Sender udp_queue);

// Every 600 seconds, one walk over the thread registry. Never returns.
[[noreturn]] void thread_liveness_monitor();

// One walk: checks the clock, then logs "Alive: " or "Done, dead or killed: " per thread.
void report_thread_liveness();

// Stops the process when the system clock reads a time before 1970-01-01T00:00:00Z.
void require_clock_after_unix_epoch();

// Starts the "Watchdog" thread (platform default stack) running thread_liveness_monitor.
Result<ThreadHandle> start_watchdog();

}  // namespace corvane
