/*
 * Checks the two monitor routines in forked children. report_thread_liveness logs one line per
 * registered ThreadHandle, in registry order. queue_monitor logs both send queue lengths in a
 * single line. The registry is one list for the whole process, so the liveness test counts the
 * handles already present and checks only the last three.
 */
#include "bin/corvane/forwarding/monitors.h"

#include <gtest/gtest.h>

#include <thread>

#include "bin/corvane/forwarding/thread_registry.h"
#include "forwarding_fixtures.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::log_entries;
using testing::run_forked;

TEST(Watchdog, ReportsEachRegisteredThreadInOrderOfEntry) {
  const auto run = run_forked([] {
    ThreadRegistry& registry = ThreadRegistry::instance();
    const std::size_t before = registry.size();  // whatever earlier tests left
    auto done = std::make_shared<std::atomic<bool>>(true);
    auto alive = std::make_shared<std::atomic<bool>>(false);
    registry.append(ThreadHandle(alive));
    registry.append(ThreadHandle(done));
    registry.append(ThreadHandle(alive));
    report_thread_liveness();
    // The earlier count goes to standard output so the parent can compare the number of log
    // entries against it.
    std::printf("%zu\n", before);
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0) << run.log;
  auto entries = log_entries(run.log);
  ASSERT_GE(entries.size(), 3u);
  // The total must be the earlier count plus the three added, so every earlier handle is reported
  // as well.
  EXPECT_EQ(entries.size(), std::stoul(run.output) + 3);
  entries.erase(entries.begin(), entries.end() - 3);
  EXPECT_EQ(entries, (std::vector<std::string>{"INFO Alive: ThreadHandle",
                                               "INFO Done, dead or killed: ThreadHandle",
                                               "INFO Alive: ThreadHandle"}));
}

TEST(QueueMonitor, LogsBothLengthsAtOnce) {
  const auto run = run_forked([] {
    auto [webrtc, webrtc_rx] = SendQueue::create();
    auto [udp, udp_rx] = SendQueue::create();
    for (int i = 0; i < 3; ++i) (void)webrtc.try_put(DatagramBuffer{});
    (void)udp.try_put(DatagramBuffer{});
    std::thread(queue_monitor, webrtc, udp).detach();
    // The detached monitor gets 200 ms to log once before the child returns and the thread ends
    // with it.
    std::this_thread::sleep_for(200ms);
    return 0;
  });
  EXPECT_EQ(log_entries(run.log),
            (std::vector<std::string>{"INFO WebRTC SendQueue: 3, OtherSocketSendQueue: 1."}));
}

}  // namespace
}  // namespace corvane
