#pragma once
// Reassembly of fragmented unordered messages, done here instead of in usrsctp.
//
// usrsctp (plain DATA chunks, no I-DATA, which Chromium does not offer) keeps every fragment of
// every unordered message of a stream in one queue and completes them only in TSN order: one lost
// fragment holds back each later fragmented message of the stream until the sender abandons it
// (FORWARD-TSN) or retransmits it. After a burst with losses its queue reaches its chunk limit
// (512) and it drops all new DATA, so the sender learns of its losses only from its
// retransmission timer and a burst drains at a few messages per timeout.
//
// So before usrsctp sees an inbound packet, each fragment of an unordered message is marked
// whole (B and E bits): usrsctp acknowledges it and hands it over at once, with its TSN, and the
// pieces are joined here. Fragments of one message carry consecutive TSNs (RFC 9260, 6.9), so a
// message is the run from a B fragment to the next E fragment. What a FORWARD-TSN abandons is
// dropped. The TSN window usrsctp accepts (its mapping array) bounds what waits here.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace corvane::rtc {

class UnorderedReassembly {
 public:
  struct Message {
    std::uint16_t stream = 0;
    std::uint32_t ppid = 0;
    std::vector<std::byte> data;
  };

  // Notes the unordered fragments of an inbound SCTP packet and the FORWARD-TSN it carries;
  // returns the packet with those fragments marked whole, or nothing when it holds none.
  std::optional<std::vector<std::byte>> take_packet(std::span<const std::byte> packet);

  enum class Piece {
    NotOurs,   // not a fragment marked by take_packet: a message of its own
    Held,      // joined the pieces of its message, which is not complete yet
    Complete,  // completed a message, stored in the out parameter
  };
  Piece take_piece(std::uint32_t tsn, std::uint16_t stream, std::uint32_t ppid,
                   std::span<const std::byte> data, Message& complete);

  // After usrsctp took the packet: drops the pieces of messages the last FORWARD-TSN abandoned.
  void apply_forward_tsn();
  // The peer reset its side of the stream.
  void drop_stream(std::uint16_t stream);

  std::size_t pieces_held() const { return pieces_.size(); }

 private:
  struct Note {
    std::uint16_t stream;
    bool first;
    bool last;
  };
  struct Held {
    Note note;
    std::uint32_t ppid;
    std::vector<std::byte> data;
  };

  using Pieces = std::map<std::uint64_t, Held>;  // by unwrapped TSN

  std::uint64_t unwrap(std::uint32_t tsn);
  bool complete_from(Pieces::iterator at, Message& out);
  // Forgets a held piece and its bytes; returns the next one.
  Pieces::iterator drop_piece(Pieces::iterator it);

  std::optional<std::uint64_t> highest_;  // highest TSN seen, unwrapped
  std::optional<std::uint64_t> forward_tsn_;
  std::map<std::uint64_t, Note> notes_;    // marked in take_packet, not handed over yet
  Pieces pieces_;                          // handed over, message not complete yet
  std::size_t held_bytes_ = 0;
};

}  // namespace corvane::rtc
