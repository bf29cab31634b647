/*
 * A drop starts a run only with nothing pending and a period past since the last line; the rest
 * are counted for tick or flush.
 */
#include "bin/corvane/forwarding/drop_summary.h"

#include "support/log.h"

namespace corvane {

bool DropSummary::period_passed(Clock::time_point now) const {
  return !last_line_ || now - *last_line_ >= kPeriod;
}

bool DropSummary::drop(Clock::time_point now) {
  if (unreported_ == 0 && period_passed(now)) {
    last_line_ = now;
    return true;
  }
  // The tick here writes the pending count, this drop included, once the period is up.
  ++unreported_;
  tick(now);
  return false;
}

void DropSummary::tick(Clock::time_point now) {
  if (unreported_ == 0 || !period_passed(now)) return;
  report();
  last_line_ = now;
}

void DropSummary::flush() {
  if (unreported_ > 0) report();
}

void DropSummary::report() {
  LOG_WARN("Dropped " + std::to_string(unreported_) + " more " + what_ + ".");
  unreported_ = 0;
}

}  // namespace corvane
