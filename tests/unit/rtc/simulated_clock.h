#pragma once
// Time that moves only when a test moves it, for the stack's clock and for the wall clock that
// libusrsctp and OpenSSL read themselves (gettimeofday: round-trip times, the age of a chunk
// that a retransmission may send again, whether a heartbeat is due, the DTLS retransmission
// timer). A simulated second passes in a real millisecond, so if those libraries read the real
// clock, the machine's load would decide what they do.
//
// This test binary defines gettimeofday (see simulated_clock.cpp): while a SimulatedClock lives
// it answers with that clock, otherwise with the real time. The wall clock never goes back: once
// a simulation that ran ahead of real time ends, the real time is read with that lead added.
#include <cstdint>

#include "rtc/clock.h"

namespace corvane::rtc {

// At most one lives at a time.
class SimulatedClock {
 public:
  SimulatedClock();
  ~SimulatedClock();
  SimulatedClock(const SimulatedClock&) = delete;
  SimulatedClock& operator=(const SimulatedClock&) = delete;

  Clock::time_point now() const;
  // Moves the stack's clock and the wall clock on together; from any thread.
  void advance(Clock::duration span);

 private:
  const Clock::time_point start_;
  const std::int64_t wall_start_;  // wall-clock nanoseconds at start_
};

}  // namespace corvane::rtc
