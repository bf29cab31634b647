#include "rtc/sctp_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <deque>

#include "rtc/peer_connection_impl.h"
#include "rtc/sctp_checksum.h"
#include "rtc/sctp_chunks.h"

namespace corvane::rtc {
namespace {

constexpr std::uint32_t kPpid = 53;

// One end of an in-memory association: what it sends lands in the other end's inbox.
struct End {
  std::unique_ptr<SctpTransport> sctp;
  std::deque<std::vector<std::byte>> outbox;
  std::vector<std::vector<std::byte>> received;
  bool connected = false;
  bool closed = false;
  std::vector<std::uint16_t> incoming_resets;

  void make() {
    SctpTransport::Callbacks callbacks;
    callbacks.send_packet = [this](std::span<const std::byte> p) { outbox.emplace_back(p.begin(), p.end()); };
    callbacks.on_connected = [this] { connected = true; };
    callbacks.on_closed = [this](std::string) { closed = true; };
    callbacks.on_message = [this](std::uint16_t, std::uint32_t, std::vector<std::byte> m) {
      received.push_back(std::move(m));
    };
    callbacks.on_incoming_reset = [this](std::uint16_t stream) { incoming_resets.push_back(stream); };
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

// The peer resets a stream while a hole lies below the last TSN it sent: usrsctp must not park
// what follows (on release it would abort on the second unordered chunk of a stream). The
// association stays, the reset goes through, and every message arrives whole, once.
TEST_F(SctpPair, PeerResetWithAHoleOutstandingKeepsTheAssociation) {
  auto late = message(2000, 1), second = message(2000, 2), third = message(100, 3);
  ASSERT_EQ(a.sctp->send(1, kPpid, late, true, {}), SctpTransport::SendStatus::Sent);
  ASSERT_EQ(a.outbox.size(), 2u);
  auto held_back = a.outbox.front();
  a.outbox.pop_front();
  deliver(a, b);
  a.sctp->reset_stream(3);
  deliver(a, b);
  ASSERT_EQ(a.sctp->send(1, kPpid, second, true, {}), SctpTransport::SendStatus::Sent);
  ASSERT_EQ(a.sctp->send(1, kPpid, third, true, {}), SctpTransport::SendStatus::Sent);
  deliver(a, b);
  b.sctp->handle_packet(held_back);
  pump();
  EXPECT_FALSE(b.closed);
  EXPECT_TRUE(a.sctp->is_up() && b.sctp->is_up());
  EXPECT_EQ(b.incoming_resets, std::vector<std::uint16_t>{3});
  std::ranges::sort(b.received);
  std::vector<std::vector<std::byte>> sent{late, second, third};
  std::ranges::sort(sent);
  EXPECT_EQ(b.received, sent);
}

// Packets rewritten on the way as a hostile peer would send them: the message still arrives
// whole and once, never as its fragments.
TEST_F(SctpPair, CraftedChunksSplitNoMessage) {
  struct Case {
    const char* name;
    // Changes the packets of a 2000-byte unordered message (two fragments) before delivery.
    void (*craft)(std::deque<std::vector<std::byte>>& packets);
  };
  auto first_data = [](std::vector<std::byte>& packet) {
    std::size_t at = 0;
    walk_sctp_chunks(packet, [&](const SctpChunk& chunk) {
      if (chunk.type == kChunkData && !at) at = chunk.offset;
      return true;
    });
    return at;
  };
  static auto data_at = first_data;
  for (const auto& c : {
           Case{"a chunk far ahead comes first",
                [](std::deque<std::vector<std::byte>>& packets) {
                  auto far = packets.front();
                  std::size_t at = data_at(far);
                  std::uint32_t tsn = read_be32(far, at + 4) + 0x7ffffff0u;
                  for (int i = 0; i < 4; ++i) far[at + 4 + i] = static_cast<std::byte>(tsn >> (24 - 8 * i));
                  packets.push_front(far);
                }},
           Case{"its TSN repeated on another stream",
                [](std::deque<std::vector<std::byte>>& packets) {
                  auto& packet = packets.front();
                  std::size_t at = data_at(packet);
                  std::size_t length = read_be16(packet, at + 2);
                  std::vector<std::byte> copy(packet.begin() + at, packet.begin() + at + length);
                  copy[9] = std::byte{2};  // stream 2
                  packet.resize((packet.size() + 3) & ~std::size_t{3});
                  packet.insert(packet.end(), copy.begin(), copy.end());
                }},
       }) {
    SCOPED_TRACE(c.name);
    auto m = message(2000, 7);
    ASSERT_EQ(a.sctp->send(1, kPpid, m, true, {}), SctpTransport::SendStatus::Sent);
    ASSERT_EQ(a.outbox.size(), 2u);
    c.craft(a.outbox);
    pump();
    EXPECT_EQ(b.received, std::vector<std::vector<std::byte>>{m});
    EXPECT_TRUE(b.sctp->is_up());
    b.received.clear();
  }
}

}  // namespace
}  // namespace corvane::rtc
