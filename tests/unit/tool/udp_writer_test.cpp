#include "bin/corvane/forwarding/udp_writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "bin/corvane/mtu.h"
#include "forwarding_fixtures.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::log_entries;
using testing::RecordingDataChannel;
using testing::run_forked;

struct WriterRig : testing::UdpThreadEnds {
  std::shared_ptr<RecordingDataChannel> own_channel = std::make_shared<RecordingDataChannel>("data");

  UdpWriterInputs inputs(std::optional<std::uint64_t> timeout_count_max) {
    return UdpWriterInputs{
        .channel = testing::channel_context(timeout_count_max, std::nullopt, own_channel),
        .queue = queue.second,
        .signals = signals(),
        .socket = loopback.tool.duplicate().value(),
        .lease = nullptr};
  }
  void put(std::vector<std::byte> message) {
    ASSERT_TRUE(queue.first.try_put(DatagramBuffer{std::move(message), 0}).ok());
  }
};

TEST(UdpWriter, SendsEachWholeMessageAsOneDatagramAndStopsOnlyOnATrue) {
  WriterRig rig;
  std::thread writer(udp_writer_thread, rig.inputs(1000));
  const std::vector<std::vector<std::byte>> messages = {bytes(5, 1), {}, bytes(3000, 2)};
  for (const auto& message : messages) rig.put(message);
  for (const auto& message : messages) {
    auto received = rig.loopback.service_receive();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, message);  // an empty message is a zero-length datagram
  }
  // A false is taken off at an empty wait and ignored; the true after it ends the writer.
  ASSERT_TRUE(rig.stop.first.try_put(false).ok());
  StopChannel::request_stop(rig.stop.first);
  writer.join();
  EXPECT_EQ(rig.stop.second.length(), 0u);
  EXPECT_EQ(rig.exit.second.length(), 0u);
  EXPECT_EQ(rig.own_channel->closes(), 0);
}

// Inactivity: TimeoutCountMax + 1 empty waits; a closed queue counts at once. The inputs' own
// wait is the fixed second; one case counts shorter waits to see more of them quickly.
TEST(UdpWriter, QuitsAfterOneMoreEmptyWaitThanTheLimit) {
  struct Case {
    std::optional<std::uint64_t> limit;
    bool queue_closed;
    std::optional<std::chrono::milliseconds> wait;  // none: the inputs' own
    long long min_ms, max_ms;
  };
  const std::vector<Case> cases = {{0, false, std::nullopt, 1000, 2000},
                                   {std::nullopt, false, 200ms, 800, 1000},
                                   {std::nullopt, true, std::nullopt, 0, 1000}};
  for (const Case& c : cases) {
    const auto run = run_forked([&] {
      WriterRig rig;
      auto inputs = rig.inputs(c.limit);
      if (c.wait) inputs.queue_wait = *c.wait;
      if (c.queue_closed) { auto gone = std::move(rig.queue.first); }
      const auto start = std::chrono::steady_clock::now();
      udp_writer_thread(std::move(inputs));
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::printf("%lld %zu %zu %d\n", static_cast<long long>(elapsed.count()),
                  rig.stop.second.length(), rig.exit.second.length(), rig.own_channel->closes());
      return 0;
    });
    ASSERT_EQ(run.exit_code, 0) << run.log;
    long long elapsed_ms = 0;
    std::size_t stops = 0, exits = 0;
    int closes = -1;
    ASSERT_EQ(std::sscanf(run.output.c_str(), "%lld %zu %zu %d", &elapsed_ms, &stops, &exits, &closes), 4);
    EXPECT_GE(elapsed_ms, c.min_ms);
    EXPECT_LT(elapsed_ms, c.max_ms);
    EXPECT_EQ(stops, 4u);
    EXPECT_EQ(exits, 1u);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(log_entries(run.log),
              (std::vector<std::string>{
                  "INFO UDP SQ -> UDP started.",
                  "INFO Quitting due to inactivity... (No data channel message has been received.)",
                  "INFO Exiting UDP SQ -> UDP concurrency unit (gracefully)"}));
  }
}

// A refused write: one warn line, one true, one notification, the own channel closed (a failed
// close ignored), and the next message is written all the same.
TEST(UdpWriter, AFailedWriteSignalsOnceClosesTheOwnChannelAndGoesOn) {
  const auto run = run_forked([] {
    WriterRig rig;
    const std::uint16_t port = testing::local_port(rig.loopback.service);
    rig.loopback.service.close();  // nobody there: the port answers with ICMP unreachable
    std::thread writer(udp_writer_thread, rig.inputs(1000));

    rig.put(bytes(4, 1));  // goes out; its refusal fails the next send
    std::this_thread::sleep_for(100ms);
    rig.put(bytes(4, 2));
    while (rig.own_channel->closes() == 0) std::this_thread::sleep_for(5ms);
    const std::size_t stops = rig.stop.second.length();
    const std::size_t exits = rig.exit.second.length();

    // The service comes back on its port; the next message reaches it.
    auto service = UdpSocket::bind("127.0.0.1:" + std::to_string(port)).value();
    (void)service.set_receive_timeout(2000ms);
    rig.put(bytes(6, 3));
    std::vector<std::byte> buffer(64);
    const UdpReceive received = service.receive(buffer);
    writer.join();  // its own true ends it at the next empty wait
    std::printf("%zu %zu %d %zu\n", stops, exits, rig.own_channel->closes(),
                received.ok() ? received.size : 0);
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_EQ(run.output, "1 1 1 6\n");
  EXPECT_EQ(log_entries(run.log),
            (std::vector<std::string>{"INFO UDP SQ -> UDP started.",
                                      "WARN OtherSocket: Unable to write data.",
                                      "INFO Exiting UDP SQ -> UDP concurrency unit (gracefully)"}));
}

// A message no datagram can carry: dropped with a warning (a run of them summarised), the
// session not asked to end, the own channel left open, and the next message written.
TEST(UdpWriter, DropsAMessageNoDatagramCarriesAndGoesOn) {
  const auto run = run_forked([] {
    WriterRig rig;
    std::thread writer(udp_writer_thread, rig.inputs(1000));
    for (std::size_t size : {kMaxUdpPayload + 1, std::size_t{65536}, std::size_t{262144}})
      rig.put(std::vector<std::byte>(size));
    rig.put(bytes(kMaxUdpPayload, 7));
    const auto received = rig.loopback.service_receive();
    StopChannel::request_stop(rig.stop.first);
    writer.join();
    std::printf("%zu %zu %zu %d\n", received ? received->size() : 0, rig.stop.second.length(),
                rig.exit.second.length(), rig.own_channel->closes());
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0) << run.log;
  EXPECT_EQ(run.output, std::to_string(kMaxUdpPayload) + " 0 0 0\n");
  EXPECT_EQ(testing::merge_drop_counts(log_entries(run.log)),
            (std::vector<std::string>{
                "INFO UDP SQ -> UDP started.",
                "WARN Dropping a data channel message of 65508 bytes: a UDP datagram carries at most 65507.",
                "WARN Dropped 2 more data channel messages too long for a UDP datagram.",
                "INFO Exiting UDP SQ -> UDP concurrency unit (gracefully)"}));
}

}  // namespace
}  // namespace corvane
