#pragma once
// Warnings for a run of drops of one kind: the caller writes its own line for the first drop of
// a run, this writes at most one line a second with how many more were dropped, so that a
// flood of them cannot fill the log (and a disk behind it).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

class DropSummary {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPeriod{1};

  // `what` names the dropped things in the plural: "datagrams too long for the buffer".
  explicit DropSummary(std::string what) : what_(std::move(what)) {}

  // Counts one drop. True when it starts a run: the caller then writes its line for it.
  bool drop(Clock::time_point now = Clock::now());
  // Writes the count of drops not yet reported once a period has passed since the last line.
  // Call it on every pass of the loop, so that the end of a run is reported too.
  void tick(Clock::time_point now = Clock::now());
  // Writes the count of drops not yet reported, if any: when the thread ends.
  void flush();

 private:
  // Whether a period has passed since the last line, or no line was written yet.
  bool period_passed(Clock::time_point now) const;
  void report();

  const std::string what_;
  std::optional<Clock::time_point> last_line_;
  std::uint64_t unreported_ = 0;
};

}  // namespace corvane
