/*
 * Tests UnorderedReassembly, which joins the fragments of unordered messages by TSN. A Receiver
 * first notes each piece's TSN, stream and whether it begins or ends a message, as the inbound
 * gate does, and then hands each piece over with take_piece. take_piece answers NotOurs for a TSN
 * not noted on that stream, Held while a run is incomplete, or Complete with the joined message.
 * settle drops runs that the cumulative TSN has passed, drop_stream drops one stream's pieces, and
 * pieces_held and notes_held report what is left.
 */
#include "rtc/unordered_reassembly.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::rtc {
namespace {

// A Middle piece is noted with neither the beginning nor the ending flag.
enum Kind { First, Middle, Last };

struct Piece {
  std::uint64_t tsn;
  Kind kind;
  std::uint16_t stream = 1;
  std::string payload = "x";
};

std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Notes the pieces as the inbound gate would, then hands them over as usrsctp would.
struct Receiver {
  UnorderedReassembly reassembly;
  std::vector<std::string> messages;

  void note(const std::vector<Piece>& pieces) {
    for (const auto& p : pieces) reassembly.note(p.tsn, p.stream, p.kind == First, p.kind == Last);
  }
  void hand_over(const Piece& p) {
    UnorderedReassembly::Message whole;
    // 51 goes in as the payload protocol identifier, and the completed message must carry it back.
    auto result = reassembly.take_piece(p.tsn, p.stream, 51, bytes(p.payload), whole);
    // Every piece handed over here was noted first, so NotOurs means its note was lost; the ASSERT
    // leaves only this helper.
    ASSERT_NE(result, UnorderedReassembly::Piece::NotOurs) << "TSN " << p.tsn;
    if (result == UnorderedReassembly::Piece::Complete) {
      EXPECT_EQ(whole.stream, p.stream);
      EXPECT_EQ(whole.ppid, 51u);
      messages.emplace_back(reinterpret_cast<const char*>(whole.data.data()), whole.data.size());
    }
  }
  void receive(const std::vector<Piece>& pieces) {
    note(pieces);
    for (const auto& p : pieces) hand_over(p);
  }
};

// The point of it: a message whose fragment is missing holds back no other message.
TEST(UnorderedReassembly, JoinsPiecesInAnyOrderWithoutWaitingForEarlierMessages) {
  Receiver r;
  std::vector<Piece> pieces = {{100, First, 1, "a1"}, {101, Last, 1, "a2"},  {102, First, 1, "b1"},
                               {103, Middle, 1, "b2"}, {104, Last, 1, "b3"}, {105, First, 1, "c1"},
                               {106, Last, 1, "c2"}};
  r.note(pieces);
  // Hands over 106, 103, 105, 102, 104: c completes at 105 and b at 104, each joined in TSN order
  // though its pieces came out of order, while a still lacks 101.
  for (int i : {6, 3, 5, 2, 4}) r.hand_over(pieces[i]);
  EXPECT_EQ(r.messages, (std::vector<std::string>{"c1c2", "b1b2b3"})) << "101 has not come";
  EXPECT_EQ(r.reassembly.pieces_held(), 0u);
  r.hand_over(pieces[1]);
  r.hand_over(pieces[0]);
  EXPECT_EQ(r.messages.back(), "a1a2");
  EXPECT_EQ(r.reassembly.pieces_held(), 0u);
}

TEST(UnorderedReassembly, OnlyNotedPiecesOfTheirOwnStreamAreTaken) {
  Receiver r;
  r.note({{10, First, 1}});
  UnorderedReassembly::Message whole;
  EXPECT_EQ(r.reassembly.take_piece(11, 1, 51, bytes("x"), whole), UnorderedReassembly::Piece::NotOurs);
  EXPECT_EQ(r.reassembly.take_piece(10, 2, 51, bytes("x"), whole), UnorderedReassembly::Piece::NotOurs)
      << "another stream's chunk under that TSN";

  // 20 and 21 are on streams 1 and 2, so they never join. 30 is an end followed by a beginning at
  // 31, and the run 31–32 still has no end.
  r.receive({{20, First, 1, "a"}, {21, Last, 2, "z"}});
  r.receive({{30, Last, 1, "e"}, {31, First, 1, "f"}, {32, Middle, 1, "g"}});
  EXPECT_TRUE(r.messages.empty()) << "a message's TSNs are on one stream; an end and a beginning are two";
}

// Once usrsctp's cumulative TSN passes the TSN a run still lacks, that TSN came as something
// else or was abandoned: the run goes. Runs that can still complete stay.
TEST(UnorderedReassembly, SettleDropsWhatCanNoLongerComplete) {
  struct Case {
    const char* name;
    std::vector<Piece> received;
    std::uint64_t cumulative;
    std::size_t left;
  };
  for (const auto& c : {
           // Here the run at 10 lacks 11, which the cumulative TSN 11 has reached, so it goes,
           // while 12 waits for 13. In the third case 21 lies above 20, so both 20 and 22 stay.
           Case{"last fragment abandoned", {{10, First}, {12, First}}, 11, 1},
           Case{"first fragment abandoned", {{11, Middle}, {12, Last}, {14, First}}, 12, 1},
           Case{"the missing ones may still come", {{20, First}, {22, Last}}, 20, 2},
           Case{"a run reaching past the cumulative TSN", {{30, First}, {31, Middle}}, 31, 2},
       }) {
    SCOPED_TRACE(c.name);
    Receiver r;
    r.receive(c.received);
    r.reassembly.settle(c.cumulative);
    EXPECT_EQ(r.reassembly.pieces_held(), c.left);
    EXPECT_TRUE(r.messages.empty());
  }
  Receiver r;
  // These notes are never handed over; settling at 41 must discard notes that the cumulative TSN
  // passed, not only pieces.
  r.note({{40, First}, {41, Last}});
  r.reassembly.settle(41);
  EXPECT_EQ(r.reassembly.notes_held(), 0u) << "notes usrsctp passed without handing them over";
}

// A hostile peer's many tiny middle pieces: each one joins in logarithmic time, the message
// still completes, and every piece counts against the bound.
TEST(UnorderedReassembly, ManyTinyPiecesJoinAndCountAgainstTheBound) {
  Receiver r;
  constexpr std::uint64_t kMiddles = 60000;
  std::vector<Piece> pieces;
  // All 60000 middles, from 1001 on, are held, because neither end has come yet.
  for (std::uint64_t i = 1; i <= kMiddles; ++i) pieces.push_back({1000 + i, Middle, 1, "m"});
  r.receive(pieces);
  EXPECT_EQ(r.reassembly.pieces_held(), kMiddles);
  r.receive({{1000, First, 1, "<"}, {1001 + kMiddles, Last, 1, ">"}});
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0], "<" + std::string(kMiddles, 'm') + ">");
  EXPECT_EQ(r.reassembly.pieces_held(), 0u);

  std::vector<Piece> flood;
  // Even TSNs from 100000 with a gap after each: every piece is a lone middle that can never join,
  // so the bound has to refuse some of them.
  for (std::uint64_t i = 0; i < 200000; ++i) flood.push_back({100000 + 2 * i, Middle, 1, "m"});
  r.receive(flood);
  EXPECT_LT(r.reassembly.pieces_held(), 200000u) << "one-byte pieces meet the bound too";
}

TEST(UnorderedReassembly, MessageAcrossTheTsnWrapAndStreamReset) {
  Receiver r;
  // In 64-bit TSNs 0x100000000 follows 0xffffffff, so the three pieces are consecutive and join
  // once the middle one arrives.
  r.receive({{0xfffffffe, First, 1, "a"}, {0x100000000, Last, 1, "c"}});
  r.receive({{0xffffffff, Middle, 1, "b"}});
  EXPECT_EQ(r.messages, (std::vector<std::string>{"abc"}));

  r.receive({{5, First, 3, "x"}, {7, First, 4, "y"}});
  // Removes stream 3's piece at TSN 5 and leaves stream 4's at 7.
  r.reassembly.drop_stream(3);
  EXPECT_EQ(r.reassembly.pieces_held(), 1u);
}

}  // namespace
}  // namespace corvane::rtc
