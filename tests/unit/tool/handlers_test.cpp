#include "bin/corvane/forwarding/handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "bin/corvane/forwarding/thread_registry.h"
#include "forwarding_fixtures.h"
#include "support/runtime.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::log_entries;
using testing::RecordingDataChannel;
using testing::run_forked;

// A remote peer's channel whose events the test fires by hand.
class AnnouncedChannel : public RecordingDataChannel {
 public:
  // The id is settable so that two announced channels can be told apart in the log lines.
  AnnouncedChannel(std::string label, std::uint16_t id)
      : RecordingDataChannel(std::move(label)), id_(id) {}

  std::uint16_t id() const override { return id_; }
  // Each callback is only stored here; nothing runs until the matching fire_ method is called.
  void on_open(std::function<void()> callback) override { open_ = std::move(callback); }
  void on_close(std::function<void()> callback) override { close_ = std::move(callback); }
  void on_message(std::function<void(std::span<const std::byte>, bool)> callback) override {
    message_ = std::move(callback);
  }

  // Firing before the handler has registered a callback calls an empty std::function, which
  // throws.
  void fire_open() { open_(); }
  void fire_close() { close_(); }
  // Every message is delivered with the flag false.
  void fire_message(const std::vector<std::byte>& payload) { message_(payload, false); }

 private:
  std::uint16_t id_;
  std::function<void()> open_, close_;
  std::function<void(std::span<const std::byte>, bool)> message_;
};

// Only the announce registration is real; the tool's forwarding needs nothing else of it.
class AnnouncingPeerConnection : public rtc::PeerConnection {
 public:
  void announce(std::shared_ptr<rtc::DataChannel> channel) { announce_(std::move(channel)); }

  void on_data_channel(std::function<void(std::shared_ptr<rtc::DataChannel>)> callback) override {
    announce_ = std::move(callback);
  }
  // Every method apart from the announce registration returns an error or an empty value, so the
  // handler must not rely on any of them.
  Result<std::shared_ptr<rtc::DataChannel>> create_data_channel(std::string,
                                                                 rtc::DataChannelInit) override {
    return Error{"not here"};
  }
  void on_state_change(std::function<void(rtc::PeerConnectionState)>) override {}
  Result<void> set_remote_description(const rtc::SessionDescription&) override {
    return Error{"not here"};
  }
  Result<rtc::SessionDescription> create_answer() override { return Error{"not here"}; }
  std::shared_future<void> gathering_complete() override { return {}; }
  Result<void> set_local_description(const rtc::SessionDescription&) override {
    return Error{"not here"};
  }
  std::optional<rtc::SessionDescription> local_description() override { return std::nullopt; }
  rtc::PeerConnectionState state() const override { return rtc::PeerConnectionState::Connected; }

 private:
  std::function<void(std::shared_ptr<rtc::DataChannel>)> announce_;
};

// Polls up to 500 times, 10 ms apart (about 5 s), then returns one final check of the condition.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

// One announced channel relays both ways once it opens: its messages reach the service, the
// service's datagrams reach it twice. A second open starts nothing more, a second channel gets
// threads of its own, and a close only logs.
TEST(DataChannelHandlers, AnnouncedChannelsRelayBothWaysOnceOpen) {
  const auto run = run_forked([] {
    testing::Loopback loopback;
    auto [stop_sender, stop_receiver] = StopChannel::create();
    auto [exit_sender, exit_receiver] = ExitNotifier::create();
    AnnouncingPeerConnection peer_connection;
    // The writer and the reader each get their own duplicate of the tool's socket.
    register_data_channel_announce_handler(
        peer_connection,
        DataChannelHandlerState{.pinned_cores = std::nullopt,
                                .timeout_count_max = 1000,
                                .stop_sender = stop_sender,
                                .stop_receiver = stop_receiver,
                                .exit_sender = exit_sender,
                                .own_channel = std::make_shared<RecordingDataChannel>("data"),
                                .writer_socket = loopback.tool.duplicate().value(),
                                .reader_socket = loopback.tool.duplicate().value()});
    ThreadRegistry& registry = ThreadRegistry::instance();
    // The registry is a process-wide singleton, so thread counts are taken as growth over this
    // baseline.
    const std::size_t before = registry.size();

    auto chat = std::make_shared<AnnouncedChannel>("chat", 7);
    peer_connection.announce(chat);
    // This message arrives before the open. It must start no thread, yet it must still reach the
    // service once the channel opens.
    chat->fire_message(bytes(5, 1));  // waits in the queue until the channel opens
    const bool idle_before_open = registry.size() == before;
    chat->fire_open();
    chat->fire_open();
    // The second open must add nothing, so after_open is expected to be 3.
    const std::size_t after_open = registry.size() - before;

    const bool early_message = loopback.service_receive() == bytes(5, 1);
    // An empty message must still arrive at the service, as an empty datagram.
    chat->fire_message({});
    const bool empty_message = loopback.service_receive() == std::vector<std::byte>{};
    loopback.send_to_tool(bytes(9, 2));
    // A datagram from the service must show up on the channel as two identical sends.
    const bool sent_twice = eventually([&] { return chat->sent().size() == 2; }) &&
                            chat->sent() == std::vector{bytes(9, 2), bytes(9, 2)};

    auto other = std::make_shared<AnnouncedChannel>("other", 9);
    peer_connection.announce(other);
    other->fire_open();
    other->fire_message(bytes(3, 7));
    const bool other_message = loopback.service_receive() == bytes(3, 7);
    // Each channel has threads of its own, so two channels give 6 (3 each).
    const std::size_t after_second = registry.size() - before;

    // A close only logs, so the stop and exit receivers are expected to stay empty (the last two
    // 0s).
    chat->fire_close();
    std::printf("%d %zu %d %d %d %d %zu %zu %zu\n", idle_before_open, after_open, early_message,
                empty_message, sent_twice, other_message, after_second, stop_receiver.length(),
                exit_receiver.length());
    std::fflush(stdout);
    return 0;
  });
  ASSERT_EQ(run.exit_code, 0) << run.log;
  // In order: idle before open, 3 threads, early message, empty message, sent twice, other
  // message, 6 threads, no stop, no exit.
  EXPECT_EQ(run.output, "1 3 1 1 1 1 6 0 0\n") << run.log;

  // The handlers' own lines, in order, among those of the threads and monitors.
  const std::vector<std::string> expected = {
      "INFO New DataChannel chat 7",
      "INFO Data channel 'chat'-'7' open.",
      "INFO Spawning: UDP SQ -> UDP",
      "INFO New DataChannel other 9",
      "INFO Data channel 'other'-'9' open.",
      "INFO Spawning: UDP SQ -> UDP",
      std::string("INFO [") + kRuntimeWord + " initial] + [WRTC -> UDP SQ] DC closed."};
  std::vector<std::string> seen;
  // Lines from the threads and monitors interleave with the handler's own, so only the expected
  // entries are kept; their relative order is then compared.
  for (const auto& entry : log_entries(run.log))
    if (std::find(expected.begin(), expected.end(), entry) != expected.end()) seen.push_back(entry);
  EXPECT_EQ(seen, expected) << run.log;
}

}  // namespace
}  // namespace corvane
