#include "rtc/sctp_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "rtc/peer_connection_impl.h"
#include "rtc/sctp_checksum.h"

namespace corvane::rtc {
namespace {

constexpr std::uint32_t kPpid = 53;

// One end of an in-memory association: what it sends lands in the other end's inbox.
struct End {
  std::unique_ptr<SctpTransport> sctp;
  std::deque<std::vector<std::byte>> outbox;
  std::vector<std::vector<std::byte>> received;
  bool connected = false;

  void make() {
    SctpTransport::Callbacks callbacks;
    callbacks.send_packet = [this](std::span<const std::byte> p) { outbox.emplace_back(p.begin(), p.end()); };
    callbacks.on_connected = [this] { connected = true; };
    callbacks.on_closed = [](std::string) {};
    callbacks.on_message = [this](std::uint16_t, std::uint32_t, std::vector<std::byte> m) {
      received.push_back(std::move(m));
    };
    callbacks.on_incoming_reset = [](std::uint16_t) {};
    callbacks.on_outgoing_reset = [](std::uint16_t) {};
    auto created = SctpTransport::create(5000, 5000, std::move(callbacks));
    ASSERT_TRUE(created) << created.error().message;
    sctp = std::move(created.value());
  }
};

struct SctpPair : ::testing::Test {
  std::unique_lock<std::mutex> lock{io_mutex()};
  End a, b;

  void SetUp() override {
    a.make();
    b.make();
    ASSERT_TRUE(a.sctp->connect());
    ASSERT_TRUE(b.sctp->connect());
    pump();
    ASSERT_TRUE(a.connected && b.connected);
    a.received.clear();
    b.received.clear();
  }
  void TearDown() override {
    a.sctp.reset();
    b.sctp.reset();
  }

  static void deliver(End& from, End& to) {
    while (!from.outbox.empty()) {
      auto packet = std::move(from.outbox.front());
      from.outbox.pop_front();
      to.sctp->handle_packet(packet);
    }
  }
  void pump() {
    for (int round = 0; round < 100 && (!a.outbox.empty() || !b.outbox.empty()); ++round) {
      deliver(a, b);
      deliver(b, a);
    }
  }
  static std::vector<std::byte> message(std::size_t size, int seed) {
    std::vector<std::byte> m(size);
    for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<std::byte>(seed + i);
    return m;
  }
  bool send(const std::vector<std::byte>& m) {
    return a.sctp->send(1, kPpid, m, false, {}) == SctpTransport::SendStatus::Sent;
  }
};

// Small messages sent in one batch leave as one packet with a valid checksum; the far end takes
// every one of them, in order and intact. Larger ones that cannot share a packet still go whole.
TEST_F(SctpPair, BatchedSendsShareAPacketWhenTheyFit) {
  struct Case {
    std::size_t size;
    int messages;
    std::size_t packets;
  };
  for (const auto& c : {Case{100, 2, 1}, Case{1, 5, 1}, Case{500, 3, 2}, Case{1100, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << c.messages << " x " << c.size << " bytes");
    std::vector<std::vector<std::byte>> sent;
    a.sctp->begin_batch();
    for (int i = 0; i < c.messages; ++i) {
      sent.push_back(message(c.size, i));
      ASSERT_TRUE(send(sent.back()));
    }
    EXPECT_EQ(a.outbox.size(), c.packets - 1) << "the last packet waits for the batch's end";
    a.sctp->end_batch();
    ASSERT_EQ(a.outbox.size(), c.packets);
    for (auto& packet : a.outbox) {
      std::uint32_t stored;
      std::memcpy(&stored, packet.data() + 8, 4);
      std::memset(packet.data() + 8, 0, 4);
      EXPECT_EQ(stored, sctp_crc32c(packet));
      std::memcpy(packet.data() + 8, &stored, 4);
    }
    pump();
    EXPECT_EQ(b.received, sent);
    b.received.clear();
  }
}

TEST_F(SctpPair, UnbatchedSendsGoOutAtOnce) {
  ASSERT_TRUE(send(message(100, 1)));
  EXPECT_EQ(a.outbox.size(), 1u);
  ASSERT_TRUE(send(message(100, 2)));
  EXPECT_EQ(a.outbox.size(), 2u);
  pump();
  EXPECT_EQ(b.received.size(), 2u);
}

// A fragmented unordered message whose piece was lost holds back no later message: they come
// at once, not when the sender gives up on it. The lost one never comes out in part.
TEST_F(SctpPair, LostFragmentHoldsBackNoOtherUnorderedMessage) {
  SctpReliability lossy;
  lossy.max_retransmits = 0;
  auto first = message(2000, 1), second = message(2000, 2), third = message(3000, 3);
  ASSERT_EQ(a.sctp->send(1, kPpid, first, true, lossy), SctpTransport::SendStatus::Sent);
  ASSERT_EQ(a.outbox.size(), 2u) << "two packets, one fragment each";
  a.outbox.pop_back();  // the first message's last fragment is lost
  ASSERT_EQ(a.sctp->send(1, kPpid, second, true, lossy), SctpTransport::SendStatus::Sent);
  ASSERT_EQ(a.sctp->send(2, kPpid, third, true, {}), SctpTransport::SendStatus::Sent);
  pump();
  EXPECT_EQ(b.received, (std::vector<std::vector<std::byte>>{second, third}));
}

}  // namespace
}  // namespace corvane::rtc
