#include "bin/corvane/forwarding/udp_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "bin/corvane/mtu.h"
#include "forwarding_fixtures.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::log_entries;
using testing::run_forked;

struct ReaderRig : testing::UdpThreadEnds {
  explicit ReaderRig(std::chrono::milliseconds socket_timeout) : UdpThreadEnds(socket_timeout) {}

  UdpReaderInputs inputs(std::optional<std::uint64_t> timeout_count_max) {
    return UdpReaderInputs{.channel = testing::channel_context(timeout_count_max),
                           .queue = queue.first,
                           .signals = signals(),
                           .socket = loopback.tool.duplicate().value(),
                           .lease = nullptr};
  }
};

TEST(UdpReader, ForwardsEachDatagramWholeInAZeroFilledBufferUntilATrue) {
  ReaderRig rig(200ms);
  ASSERT_TRUE(rig.stop.first.try_put(false).ok());  // taken off, no effect
  std::thread reader(udp_reader_thread, rig.inputs(1000));

  // Largest first, so that a buffer not cleared between receives would show.
  for (std::size_t size : {MTU, std::size_t{1}, std::size_t{0}}) {
    const auto sent = bytes(size, 0x41);
    rig.loopback.send_to_tool(sent);
    auto got = rig.queue.second.receive_for(5s);
    ASSERT_TRUE(got.has_value()) << size;
    EXPECT_EQ(got.value->count, size);
    ASSERT_EQ(got.value->buffer.size(), MTU);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.value->buffer.begin()));
    EXPECT_TRUE(std::all_of(got.value->buffer.begin() + static_cast<std::ptrdiff_t>(size),
                            got.value->buffer.end(), [](std::byte b) { return b == std::byte{0}; }));
  }
  EXPECT_EQ(rig.stop.second.length(), 0u);

  StopChannel::request_stop(rig.stop.first);
  reader.join();
  EXPECT_EQ(rig.exit.second.length(), 0u);  // a stop tells nobody
  EXPECT_EQ(rig.stop.second.length(), 0u);
}

TEST(UdpReader, ATrueAlreadyWaitingEndsItBeforeAnyReceive) {
  ReaderRig rig(200ms);
  rig.loopback.send_to_tool(bytes(4, 1));
  StopChannel::request_stop(rig.stop.first);
  udp_reader_thread(rig.inputs(std::nullopt));
  EXPECT_EQ(rig.queue.first.length(), 0u);
}

// Inactivity: TimeoutCountMax + 1 receive time-outs in a row end the session (3 when absent).
TEST(UdpReader, QuitsAfterOneMoreTimeoutThanTheLimit) {
  constexpr auto kTimeout = 200ms;
  const std::vector<std::pair<std::optional<std::uint64_t>, int>> cases = {
      {std::nullopt, 4}, {0, 1}, {2, 3}};
  for (const auto& [limit, timeouts] : cases) {
    const auto run = run_forked([&, limit = limit] {
      ReaderRig rig(kTimeout);
      const auto start = std::chrono::steady_clock::now();
      udp_reader_thread(rig.inputs(limit));
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::printf("%lld %zu %zu\n", static_cast<long long>(elapsed.count()),
                  rig.stop.second.length(), rig.exit.second.length());
      return 0;
    });
    ASSERT_EQ(run.exit_code, 0) << run.log;
    long long elapsed_ms = 0;
    std::size_t stops = 0, exits = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str(), "%lld %zu %zu", &elapsed_ms, &stops, &exits), 3);
    // The kernel's receive time-out counts clock ticks and may end a few milliseconds early;
    // one time-out fewer would be 200 ms short.
    EXPECT_GE(elapsed_ms, timeouts * 200 - 50) << "limit " << limit.value_or(99);
    EXPECT_LT(elapsed_ms, (timeouts + 1) * 200) << "limit " << limit.value_or(99);
    EXPECT_EQ(stops, 4u);  // the StopChannel's whole room
    EXPECT_EQ(exits, 1u);
    EXPECT_EQ(log_entries(run.log),
              (std::vector<std::string>{
                  "INFO Spawned thread: UDP -> WRTC SQ.",
                  "INFO Quitting due to inactivity... (No datagram has been received.)",
                  "INFO [UDP -> WRTC SQ] Exiting thread (gracefully)..."}));
  }
}

// A datagram resets the misses, also when the full queue drops it or it is too long to forward.
TEST(UdpReader, EachDatagramResetsTheMisses) {
  const struct {
    const char* name;
    bool queue_full;
    std::size_t size;
    std::size_t queued;
  } cases[] = {{"forwarded", false, 8, 6},
               {"queue full", true, 8, 128},
               {"oversized", false, MTU + 1, 0}};
  // Two time-outs between datagrams: a reader that kept counting would quit at the third gap,
  // and one that resets stays unless a gap grows to five time-outs.
  constexpr auto kTimeout = 50ms;
  constexpr auto kGap = 125ms;
  constexpr std::uint64_t kLimit = 4;
  // The cases run side by side, each on a rig of its own.
  std::vector<std::unique_ptr<ReaderRig>> rigs;
  std::vector<std::thread> readers;
  for (const auto& c : cases) {
    ReaderRig& rig = *rigs.emplace_back(std::make_unique<ReaderRig>(kTimeout));
    if (c.queue_full)
      while (rig.queue.first.try_put(DatagramBuffer{}).ok()) {}
    readers.emplace_back(udp_reader_thread, rig.inputs(kLimit));
  }
  for (int i = 0; i < 6; ++i) {
    for (std::size_t k = 0; k < rigs.size(); ++k)
      rigs[k]->loopback.send_to_tool(bytes(cases[k].size, static_cast<unsigned char>(i)));
    std::this_thread::sleep_for(kGap);
  }
  for (std::size_t k = 0; k < rigs.size(); ++k) {
    EXPECT_EQ(rigs[k]->exit.second.length(), 0u) << cases[k].name;
    EXPECT_EQ(rigs[k]->queue.first.length(), cases[k].queued) << cases[k].name;
  }
  for (std::size_t k = 0; k < rigs.size(); ++k) {
    readers[k].join();  // silence now ends it
    EXPECT_EQ(rigs[k]->exit.second.length(), 1u) << cases[k].name;
  }
}

// A datagram longer than the buffer is dropped whole with a warning; the reader keeps
// forwarding what follows instead of leaving that direction dead for the rest of the session.
// A run of them gets the warning once and then a count, so that a flood cannot fill the log.
TEST(UdpReader, DropsOversizedDatagramsAndKeepsReading) {
  const struct {
    int oversized;
    std::vector<std::string> summary;
  } cases[] = {{1, {}}, {20, {"WARN Dropped 19 more datagrams too long for the buffer."}}};
  for (const auto& c : cases) {
    const auto run = run_forked([&] {
      ReaderRig rig(200ms);
      std::thread reader(udp_reader_thread, rig.inputs(std::nullopt));
      for (int i = 0; i < c.oversized; ++i) rig.loopback.send_to_tool(bytes(MTU + 1, 3));
      rig.loopback.send_to_tool(bytes(10, 4));
      auto got = rig.queue.second.receive_for(5s);
      const bool forwarded = got.has_value() && got.value->count == 10 &&
                             got.value->buffer[0] == std::byte{4};
      StopChannel::request_stop(rig.stop.first);
      reader.join();
      std::printf("%d %zu %zu\n", forwarded ? 1 : 0, rig.queue.first.length(),
                  rig.exit.second.length());
      return 0;
    });
    ASSERT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(run.output, "1 0 0\n");
    std::vector<std::string> expected = {"INFO Spawned thread: UDP -> WRTC SQ.",
                                         "WARN Unable to read or save to the buffer: Message too "
                                         "long (os error 90)"};
    expected.insert(expected.end(), c.summary.begin(), c.summary.end());
    expected.push_back("INFO [UDP -> WRTC SQ] Exiting thread (gracefully)...");
    EXPECT_EQ(testing::merge_drop_counts(log_entries(run.log)), expected) << c.oversized;
  }
}

// Any other receive error ends this reader alone, without signals.
TEST(UdpReader, EndsOnAReceiveErrorWithoutSignals) {
  const auto run = run_forked([] {
    ReaderRig rig(200ms);
    // The service's port closes; the refusal surfaces on the next receive.
    rig.loopback.service.close();
    (void)rig.loopback.tool.send(bytes(1, 0));
    std::this_thread::sleep_for(50ms);
    udp_reader_thread(rig.inputs(std::nullopt));
    std::printf("%zu %zu %zu\n", rig.queue.first.length(), rig.stop.second.length(),
                rig.exit.second.length());
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_EQ(run.output, "0 0 0\n");
  EXPECT_EQ(log_entries(run.log),
            (std::vector<std::string>{
                "INFO Spawned thread: UDP -> WRTC SQ.",
                "WARN Unable to read or save to the buffer: Connection refused (os error 111)",
                "INFO Ending the loop due to previous error: OtherSocket (read) => DataChannel "
                "(write)",
                "INFO [UDP -> WRTC SQ] Exiting thread (gracefully)..."}));
}

}  // namespace
}  // namespace corvane
