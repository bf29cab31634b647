#include "rtc/unordered_reassembly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace corvane::rtc {
namespace {

constexpr std::uint8_t kLast = 0x01, kFirst = 0x02, kUnordered = 0x04;
constexpr std::uint8_t kWhole = kFirst | kLast;

struct Chunk {
  std::uint32_t tsn;
  std::uint8_t flags;
  std::uint16_t stream = 1;
  std::string payload = "x";
};

void put32(std::vector<std::byte>& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::byte>(v >> shift));
}
void put16(std::vector<std::byte>& out, std::uint16_t v) {
  out.push_back(static_cast<std::byte>(v >> 8));
  out.push_back(static_cast<std::byte>(v));
}

// An SCTP packet of DATA chunks and, when given, a FORWARD-TSN first.
std::vector<std::byte> packet(const std::vector<Chunk>& chunks, std::optional<std::uint32_t> forward = {}) {
  std::vector<std::byte> out;
  out.reserve(512);
  out.insert(out.end(), 12, std::byte{0});  // the common header
  if (forward) {
    out.push_back(std::byte{192});
    out.push_back(std::byte{0});
    put16(out, 8);
    put32(out, *forward);
  }
  for (const auto& c : chunks) {
    out.push_back(std::byte{0});
    out.push_back(static_cast<std::byte>(c.flags));
    put16(out, static_cast<std::uint16_t>(16 + c.payload.size()));
    put32(out, c.tsn);
    put16(out, c.stream);
    put16(out, 0);
    put32(out, 51);
    for (char ch : c.payload) out.push_back(static_cast<std::byte>(ch));
    while (out.size() % 4) out.push_back(std::byte{0});
  }
  return out;
}

std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }
std::string text(const std::vector<std::byte>& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Feeds the chunks as usrsctp would hand them over after take_packet, in the given order, and
// returns the messages completed.
struct Receiver {
  UnorderedReassembly reassembly;
  std::vector<std::string> messages;

  void hand_over(const Chunk& c) {
    UnorderedReassembly::Message whole;
    auto piece = reassembly.take_piece(c.tsn, c.stream, 51, bytes(c.payload), whole);
    ASSERT_NE(piece, UnorderedReassembly::Piece::NotOurs) << "TSN " << c.tsn;
    if (piece == UnorderedReassembly::Piece::Complete) {
      EXPECT_EQ(whole.stream, c.stream);
      EXPECT_EQ(whole.ppid, 51u);
      messages.push_back(text(whole.data));
    }
  }
  void receive(const std::vector<Chunk>& chunks, std::optional<std::uint32_t> forward = {}) {
    auto p = packet(chunks, forward);
    reassembly.take_packet(p);
    for (const auto& c : chunks) hand_over(c);
    reassembly.apply_forward_tsn();
  }
};

TEST(UnorderedReassembly, MarksOnlyFragmentsOfUnorderedMessagesWhole) {
  UnorderedReassembly reassembly;
  EXPECT_FALSE(reassembly.take_packet(packet({{10, kUnordered | kWhole}, {11, kFirst}, {12, kLast}})))
      << "whole unordered messages and ordered fragments go to usrsctp as they are";

  auto p = packet({{20, kFirst}, {21, kUnordered | kFirst}, {22, kUnordered}, {23, kUnordered | kLast | 0x08}});
  auto marked = reassembly.take_packet(p);
  ASSERT_TRUE(marked);
  ASSERT_EQ(marked->size(), p.size());
  std::vector<std::uint8_t> flags;
  for (std::size_t offset = 12; offset < marked->size(); offset += 20)
    flags.push_back(std::to_integer<std::uint8_t>((*marked)[offset + 1]));
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{kFirst, kUnordered | kWhole, kUnordered | kWhole,
                                              kUnordered | kWhole | 0x08}));
  (*marked)[13] = p[13];
  (*marked)[33] = p[33];
  (*marked)[53] = p[53];
  (*marked)[73] = p[73];
  EXPECT_EQ(*marked, p) << "nothing else changes";

  UnorderedReassembly::Message whole;
  EXPECT_EQ(reassembly.take_piece(20, 1, 51, bytes("x"), whole), UnorderedReassembly::Piece::NotOurs);
  EXPECT_EQ(reassembly.take_piece(21, 2, 51, bytes("x"), whole), UnorderedReassembly::Piece::NotOurs)
      << "another stream's TSN";
}

// The point of it: a message whose fragment is missing holds back no other message.
TEST(UnorderedReassembly, JoinsPiecesInAnyOrderWithoutWaitingForEarlierMessages) {
  Receiver r;
  std::vector<Chunk> chunks = {{100, kUnordered | kFirst, 1, "a1"}, {101, kUnordered | kLast, 1, "a2"},
                               {102, kUnordered | kFirst, 1, "b1"}, {103, kUnordered, 1, "b2"},
                               {104, kUnordered | kLast, 1, "b3"},  {105, kUnordered | kFirst, 1, "c1"},
                               {106, kUnordered | kLast, 1, "c2"}};
  r.reassembly.take_packet(packet(chunks));
  for (int i : {6, 3, 5, 2, 4}) r.hand_over(chunks[i]);
  EXPECT_EQ(r.messages, (std::vector<std::string>{"c1c2", "b1b2b3"})) << "101 has not come";
  EXPECT_EQ(r.reassembly.pieces_held(), 0u);
  r.hand_over(chunks[1]);
  r.hand_over(chunks[0]);
  EXPECT_EQ(r.messages.back(), "a1a2");
  EXPECT_EQ(r.reassembly.pieces_held(), 0u);
}

TEST(UnorderedReassembly, PiecesOfOtherStreamsOrAdjacentMessagesDoNotJoin) {
  Receiver r;
  r.receive({{10, kUnordered | kFirst, 1, "a"}, {11, kUnordered | kLast, 2, "z"}});
  EXPECT_TRUE(r.messages.empty()) << "a message's TSNs are on one stream";
  r.receive({{20, kUnordered | kLast, 1, "e"}, {21, kUnordered | kFirst, 1, "f"}, {22, kUnordered, 1, "g"}});
  EXPECT_TRUE(r.messages.empty()) << "an end followed by a beginning is two messages";
}

TEST(UnorderedReassembly, ForwardTsnDropsAbandonedPiecesAndKeepsLaterOnes) {
  struct Case {
    const char* name;
    std::vector<Chunk> received;
    std::uint32_t forward;
    std::size_t left;
  };
  for (const auto& c : {
           Case{"last fragment lost", {{10, kUnordered | kFirst}, {12, kUnordered | kFirst}}, 11, 1},
           Case{"first fragment lost", {{11, kUnordered}, {12, kUnordered | kLast}, {14, kUnordered | kFirst}}, 10, 1},
           Case{"nothing abandoned here", {{20, kUnordered | kFirst}, {22, kUnordered | kLast}}, 5, 2},
       }) {
    SCOPED_TRACE(c.name);
    Receiver r;
    r.receive(c.received);
    r.receive({}, c.forward);
    EXPECT_EQ(r.reassembly.pieces_held(), c.left);
    EXPECT_TRUE(r.messages.empty());
  }
}

// Behind a lost fragment the sender goes on sending small messages, far past what usrsctp takes;
// the retransmitted fragment must still complete its message, and only then do pieces age out.
TEST(UnorderedReassembly, PieceWaitsWhileTheSenderRunsFarAhead) {
  Receiver r;
  r.receive({{100, kUnordered | kFirst, 1, "a1"}});
  r.reassembly.take_packet(packet({{100 + 60000, kUnordered | kFirst, 1, "z"}}));  // dropped by usrsctp
  r.receive({{101, kUnordered | kLast, 1, "a2"}});
  EXPECT_EQ(r.messages, (std::vector<std::string>{"a1a2"}));

  r.receive({{200, kUnordered | kFirst, 1, "b1"}});
  r.reassembly.take_packet(packet({{200 + 70000, kUnordered | kFirst, 1, "z"}}));
  EXPECT_EQ(r.reassembly.pieces_held(), 0u) << "a piece this far back can no longer complete";
}

TEST(UnorderedReassembly, MessageAcrossTheTsnWrapAndStreamReset) {
  Receiver r;
  r.receive({{0xfffffffe, kUnordered | kFirst, 1, "a"}, {0, kUnordered | kLast, 1, "c"}});
  r.receive({{0xffffffff, kUnordered, 1, "b"}});
  EXPECT_EQ(r.messages, (std::vector<std::string>{"abc"}));

  r.receive({{5, kUnordered | kFirst, 3, "x"}, {7, kUnordered | kFirst, 4, "y"}});
  r.reassembly.drop_stream(3);
  EXPECT_EQ(r.reassembly.pieces_held(), 1u);
}

}  // namespace
}  // namespace corvane::rtc
