#include "unit/rtc/simulated_clock.h"

#include <sys/time.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <ctime>

namespace corvane::rtc {
namespace {

using Nanoseconds = std::int64_t;

// The simulated wall clock, or 0 while none lives.
std::atomic<Nanoseconds> simulated_wall{0};
// Added to the real time: the lead a finished simulation took over it.
std::atomic<Nanoseconds> wall_lead{0};

Nanoseconds real_wall() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// What gettimeofday answers, in nanoseconds. The lead is read after the simulated clock: a
// simulation that has just ended has already stored its lead.
Nanoseconds wall() {
  if (Nanoseconds simulated = simulated_wall.load()) return simulated;
  return real_wall() + wall_lead.load();
}

}  // namespace

SimulatedClock::SimulatedClock() : start_(Clock::now()), wall_start_(wall()) {
  assert(simulated_wall.load() == 0 && "one simulated clock at a time");
  simulated_wall = wall_start_;
}

SimulatedClock::~SimulatedClock() {
  const Nanoseconds end = simulated_wall.load();
  const Nanoseconds lead = end - real_wall();
  if (lead > wall_lead.load()) wall_lead = lead;
  simulated_wall = 0;
}

// The simulated wall clock is the one count of time moved on: the stack's clock is read off it,
// so the two never disagree, even while the test thread moves them.
Clock::time_point SimulatedClock::now() const {
  return start_ + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::nanoseconds(simulated_wall.load() - wall_start_));
}

void SimulatedClock::advance(Clock::duration span) {
  simulated_wall += std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

}  // namespace corvane::rtc

// Every caller in the process reaches this definition before the C library's: libusrsctp's
// and libssl's calls go through their PLT to the first definition in the executable.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept {
  const auto now = corvane::rtc::wall();
  tv->tv_sec = static_cast<time_t>(now / 1'000'000'000);
  tv->tv_usec = static_cast<suseconds_t>(now % 1'000'000'000 / 1000);
  if (tz) *static_cast<struct timezone*>(tz) = {};
  return 0;
}
