#include "rtc/sctp_inbound_gate.h"

#include <gtest/gtest.h>

#include <string>

#include "rtc/sctp_chunks.h"
#include "tools/sctp_packets.h"

namespace corvane::rtc {
namespace {

using namespace test;
using Chunk = DataChunk;

std::vector<std::uint8_t> flags_of(std::span<const std::byte> packet) {
  std::vector<std::uint8_t> flags;
  (void)walk_sctp_chunks(packet, [&](const SctpChunk& chunk) {
    flags.push_back(chunk.flags);
    return true;
  });
  return flags;
}

// The gate in front of a stand-in for usrsctp that takes every chunk within its window and hands
// each over at once, as it does with chunks marked whole.
struct Gate {
  SctpInboundGate gate;
  std::vector<std::string> messages;  // completed, and single chunks as "<tsn>"
  std::uint32_t cumulative;

  explicit Gate(std::uint32_t initial_tsn) : cumulative(initial_tsn - 1) {
    gate.take_packet(init_packet(initial_tsn));
    gate.note_outgoing(sack_packet(cumulative));
  }
  void deliver(std::span<const std::byte> packet) {
    (void)walk_sctp_chunks(packet, [&](const SctpChunk& chunk) {
      if (chunk.type != kChunkData || chunk.length < kDataChunkHeaderSize) return true;
      std::uint32_t tsn = read_be32(packet, chunk.offset + 4);
      auto payload = packet.subspan(chunk.offset + kDataChunkHeaderSize, chunk.length - kDataChunkHeaderSize);
      UnorderedReassembly::Message whole;
      switch (gate.take_piece(tsn, read_be16(packet, chunk.offset + 8), 51, payload, whole)) {
        case UnorderedReassembly::Piece::NotOurs:
          messages.push_back("<" + std::to_string(tsn) + ">");
          break;
        case UnorderedReassembly::Piece::Complete:
          messages.emplace_back(reinterpret_cast<const char*>(whole.data.data()), whole.data.size());
          break;
        case UnorderedReassembly::Piece::Held:
          break;
      }
      return true;
    });
  }
  void receive(std::span<const std::byte> packet) {
    auto input = gate.take_packet(packet);
    deliver(std::vector<std::byte>(input.begin(), input.end()));
  }
  // usrsctp's cumulative TSN moved: it says so in a SACK, and what was held goes in.
  void advance(std::uint32_t to) {
    cumulative = to;
    gate.note_outgoing(sack_packet(to));
    for (auto p = gate.release(); !p.empty(); p = gate.release()) deliver(std::vector<std::byte>(p.begin(), p.end()));
  }
};

TEST(SctpInboundGate, MarksOnlyFragmentsOfUnorderedMessagesWhole) {
  Gate g(10);
  auto plain = data_packet({{10, kUnordered | kWhole}, {11, kFirst}, {12, kLast}});
  auto same = g.gate.take_packet(plain);
  EXPECT_EQ(same.data(), plain.data()) << "whole unordered messages and ordered fragments go as they are";

  auto p = data_packet({{20, kFirst}, {21, kUnordered | kFirst}, {22, kUnordered}, {23, kUnordered | kLast | 0x08}});
  auto marked = g.gate.take_packet(p);
  EXPECT_EQ(flags_of(marked), (std::vector<std::uint8_t>{kFirst, kUnordered | kWhole, kUnordered | kWhole,
                                                         kUnordered | kWhole | 0x08}));
  std::vector<std::byte> restored(marked.begin(), marked.end());
  for (std::size_t at : {13u, 33u, 53u, 73u}) restored[at] = p[at];
  EXPECT_EQ(restored, p) << "nothing else changes";
}

// Two chunks under one TSN in a packet: usrsctp keeps the first, so only the first may be noted.
// Whatever the second is, no fragment is delivered as a message of its own.
TEST(SctpInboundGate, RepeatedTsnInOnePacketNotesOnlyTheFirst) {
  struct Case {
    const char* name;
    std::vector<Chunk> packet;
    std::vector<std::string> delivered;
  };
  for (const auto& c : {
           Case{"fragment, then another stream's fragment",
                {{100, kUnordered | kFirst, 1, "first-"}, {100, kUnordered | kFirst, 2, "other"}},
                {"first-end"}},
           Case{"whole message, then a fragment of its stream",
                {{100, kUnordered | kWhole, 1, "whole"}, {100, kUnordered | kFirst, 1, "other"}},
                {"<100>"}},
       }) {
    SCOPED_TRACE(c.name);
    Gate g(100);
    auto packet = data_packet(c.packet);
    auto input = g.gate.take_packet(packet);
    std::vector<std::byte> kept(input.begin(), input.end());
    kept.resize(12 + ((16 + c.packet[0].payload.size() + 3) & ~3u));  // usrsctp drops the repeat
    g.deliver(kept);
    g.receive(data_packet({{101, kUnordered | kLast, 1, "end"}}));
    EXPECT_EQ(g.messages, c.delivered);
  }
}

// The reference TSNs are unwrapped against is usrsctp's own cumulative TSN: neither a chunk far
// ahead (which usrsctp drops) nor 2^31 TSNs of other traffic splits a message into its pieces.
TEST(SctpInboundGate, FragmentsStayJoinedWhateverCameBefore) {
  struct Case {
    const char* name;
    std::uint32_t start;
    void (*before)(Gate&);
  };
  for (const auto& c : {
           Case{"one chunk far ahead", 1000,
                [](Gate& g) { g.receive(data_packet({{1000 + 0x7ffffff0u, kUnordered | kFirst}})); }},
           Case{"2^31 TSNs of single-chunk messages", 1000,
                [](Gate& g) {
                  for (std::uint32_t step = 0; step < 9; ++step) g.advance(g.cumulative + (1u << 28));
                }},
           Case{"across the wrap", 0xfffffff0u, [](Gate& g) { g.advance(0xfffffffeu); }},
       }) {
    SCOPED_TRACE(c.name);
    Gate g(c.start);
    c.before(g);
    std::uint32_t tsn = g.cumulative + 1;
    g.receive(data_packet({{tsn, kUnordered | kFirst, 1, "a"}, {tsn + 1, kUnordered, 1, "b"}}));
    g.receive(data_packet({{tsn + 2, kUnordered | kLast, 1, "c"}}));
    EXPECT_EQ(g.messages, (std::vector<std::string>{"abc"}));
  }
}

// Before usrsctp's first SACK the peer's first INIT gives the reference; a later one, which
// leaves usrsctp's cumulative TSN where it was, must not move it.
TEST(SctpInboundGate, ALaterInitDoesNotMoveTheReference) {
  SctpInboundGate gate;
  gate.take_packet(init_packet(1000));
  gate.take_packet(init_packet(1000 + 0x40000000u));
  auto packet = data_packet({{1000, kUnordered | kFirst}});
  auto marked = gate.take_packet(packet);
  EXPECT_EQ(flags_of(marked), (std::vector<std::uint8_t>{kUnordered | kWhole}));
  EXPECT_EQ(gate.reassembly().notes_held(), 1u);
}

// What lies beyond usrsctp's window is counted and kept out of the notes, since usrsctp would
// drop it unseen; the rest of its packet goes on.
TEST(SctpInboundGate, CountsWhatLiesBeyondUsrsctpsWindow) {
  Gate g(1);
  auto far = data_packet({{1 + 5000, kUnordered | kFirst, 1, "a"}, {2, kUnordered | kWhole, 1, "b"},
                          {1 + 5001, kUnordered | kLast, 1, "c"}});
  g.receive(far);
  EXPECT_EQ(g.messages, (std::vector<std::string>{"<2>"}));
  EXPECT_EQ(g.gate.chunks_beyond_window(), 2u);
  EXPECT_EQ(g.gate.reassembly().notes_held(), 0u);

  g.advance(2000);
  g.receive(data_packet({{1 + 5000, kUnordered | kFirst, 1, "a"}, {1 + 5001, kUnordered | kLast, 1, "c"}}));
  EXPECT_EQ(g.messages, (std::vector<std::string>{"<2>", "ac"})) << "within the window once it has moved";
  EXPECT_EQ(g.gate.chunks_beyond_window(), 2u);
}

// A stream reset request reaches usrsctp only when it has every TSN the request waits for.
TEST(SctpInboundGate, HoldsAResetRequestUntilItsLastTsnIsIn) {
  Gate g(1);
  auto request = reset_request_packet(20, 3);
  EXPECT_TRUE(g.gate.take_packet(request).empty());
  EXPECT_TRUE(g.gate.holds_reset_request());
  g.advance(19);
  EXPECT_TRUE(g.gate.holds_reset_request());
  g.gate.note_outgoing(sack_packet(20));
  auto released = g.gate.release();
  ASSERT_EQ(released.size(), request.size());
  EXPECT_TRUE(std::equal(released.begin() + 12, released.end(), request.begin() + 12));
  EXPECT_FALSE(g.gate.holds_reset_request());

  auto done = reset_request_packet(20, 5);
  EXPECT_EQ(g.gate.take_packet(done).size(), done.size()) << "nothing to wait for";
}

}  // namespace
}  // namespace corvane::rtc
