#pragma once
// Reassembly of fragmented unordered messages, done here instead of in usrsctp.
//
// usrsctp (plain DATA chunks, no I-DATA, which Chromium does not offer) keeps every fragment of
// every unordered message of a stream in one queue and completes them only in TSN order: one lost
// fragment holds back each later fragmented message of the stream until the sender abandons it
// (FORWARD-TSN) or retransmits it. After a burst with losses its queue reaches its chunk limit
// and it drops all new DATA, so a burst drains at a few messages per retransmission timeout.
//
// So the inbound gate (sctp_inbound_gate.h) marks each fragment of an unordered message whole
// before usrsctp sees it and notes it here; usrsctp acknowledges it and hands it over at once, with
// its TSN, and the pieces are joined here. Fragments of one message carry consecutive TSNs
// (RFC 9260, 6.9), so a message is a run of joinable pieces from a B fragment to an E fragment.
//
// TSNs are unwrapped to 64 bits by the caller. Runs are kept as intervals, so a piece costs
// O(log n) however many pieces wait beside it.
#include <cstddef>
#include <cstdint>
#include <map>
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

  // A fragment about to reach usrsctp marked whole. A later note under the same TSN replaces
  // it: the caller notes only the chunk usrsctp is going to keep.
  void note(std::uint64_t tsn, std::uint16_t stream, bool first, bool last);

  enum class Piece {
    NotOurs,   // no note for this TSN and stream: a message of its own
    Held,      // joined the pieces of its message, which is not complete yet
    Complete,  // completed a message, stored in the out parameter
  };
  Piece take_piece(std::uint64_t tsn, std::uint16_t stream, std::uint32_t ppid, std::span<const std::byte> data,
                   Message& complete);

  // usrsctp's cumulative TSN reached `cumulative`, and whatever it delivered up to there has been
  // handed over: every TSN up to it arrived or was abandoned, so a run that waits for one of them
  // can no longer complete.
  void settle(std::uint64_t cumulative);
  // The peer reset its side of the stream.
  void drop_stream(std::uint16_t stream);

  std::size_t pieces_held() const { return pieces_.size(); }
  std::size_t notes_held() const { return notes_.size(); }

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
  using Runs = std::map<std::uint64_t, std::uint64_t>;  // first TSN -> last TSN of a run

  static bool joinable(const Held& before, const Held& after);
  Runs::iterator run_of(std::uint64_t tsn);
  void drop_run(Runs::iterator run);

  std::map<std::uint64_t, Note> notes_;  // marked, not handed over yet
  std::map<std::uint64_t, Held> pieces_;  // handed over, message not complete yet
  Runs runs_;
  std::size_t held_bytes_ = 0;  // with a per-piece charge, so that tiny pieces count too
};

}  // namespace corvane::rtc
