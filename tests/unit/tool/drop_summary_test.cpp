#include "bin/corvane/forwarding/drop_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forwarding_fixtures.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::log_entries;
using testing::run_forked;

// One run of drops on a clock the test moves: the first drop is the caller's to report, the
// rest are counted in at most one line a period, and what is left is reported at the end.
TEST(DropSummary, ReportsTheFirstDropOfARunAndCountsTheRestOnceAPeriod) {
  const auto run = run_forked([] {
    DropSummary summary("things");
    const auto t0 = DropSummary::Clock::time_point{} + 1h;
    auto at = [&](std::chrono::milliseconds offset) { return t0 + offset; };
    std::string starts;
    auto drop = [&](std::chrono::milliseconds offset) { starts += summary.drop(at(offset)) ? '1' : '0'; };
    drop(0ms);                     // starts the run
    drop(100ms);
    drop(500ms);
    summary.tick(at(900ms));       // within the period: nothing yet
    summary.tick(at(1000ms));      // "2 more"
    drop(1200ms);                  // within a period of that line: counted
    drop(2300ms);                  // a period on: "2 more" at once
    summary.tick(at(2400ms));
    summary.flush();               // nothing left
    drop(5000ms);                  // after a quiet period: a new run
    drop(5001ms);
    summary.flush();               // "1 more"
    std::printf("%s\n", starts.c_str());
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_EQ(run.output, "1000010\n");
  EXPECT_EQ(log_entries(run.log), (std::vector<std::string>{"WARN Dropped 2 more things.",
                                                            "WARN Dropped 2 more things.",
                                                            "WARN Dropped 1 more things."}));
}

}  // namespace
}  // namespace corvane
