#pragma once
// What usrsctp is handed of the peer's packets. Three limits of usrsctp 0.9.5 (no setting lifts
// them) are kept out of its way here:
//
// - It accepts DATA only within 4096 TSNs of its cumulative TSN (its mapping array) and drops
//   what lies beyond without a word, while its SACKs go on advertising room. Such chunks are
//   counted here and kept from the reassembly's notes. (Holding them here until the window moved
//   kept them, but unacknowledged: Chromium's retransmission timer then fired, its congestion
//   window collapsed and lossy bursts drained slower than when they are dropped.)
// - A stream reset request whose last TSN lies beyond its cumulative TSN makes it park all later
//   whole chunks, and on release it pushes them through its ordered path, where the second
//   unordered chunk of a stream reads as a duplicate and aborts the association. Such a request is
//   held here until the cumulative TSN has reached its last TSN.
// - It completes fragmented unordered messages only in TSN order; they are joined by
//   UnorderedReassembly instead (see there).
//
// usrsctp's cumulative TSN is read from the SACKs it sends: a lower bound of its own, which only
// ever holds things back longer. Every TSN is unwrapped against it, so no chunk, however far off,
// moves the reference. Rewriting chunks is safe: DTLS has authenticated every byte, and usrsctp
// does not check inbound checksums (the CRC offload set up in SctpTransport::create).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "rtc/unordered_reassembly.h"

namespace corvane::rtc {

class SctpInboundGate {
 public:
  // A packet usrsctp sends.
  void note_outgoing(std::span<const std::byte> packet);
  // A packet from the peer; returns what usrsctp is to be given of it, empty when nothing. Valid
  // until the next call.
  std::span<const std::byte> take_packet(std::span<const std::byte> packet);
  // Call after usrsctp's deliveries have been handed over: returns the held reset request as a
  // packet once usrsctp may take it, empty otherwise.
  std::span<const std::byte> release();

  // A message usrsctp delivered, with its TSN (SCTP_RECVRCVINFO gives it).
  UnorderedReassembly::Piece take_piece(std::uint32_t tsn, std::uint16_t stream, std::uint32_t ppid,
                                        std::span<const std::byte> data, UnorderedReassembly::Message& complete);
  // The peer reset its side of the stream.
  void drop_stream(std::uint16_t stream) { reassembly_.drop_stream(stream); }

  // DATA chunks that came beyond usrsctp's window, which it would drop unseen.
  std::uint64_t chunks_beyond_window() const { return beyond_window_; }
  bool holds_reset_request() const { return !held_reconfig_.empty(); }
  const UnorderedReassembly& reassembly() const { return reassembly_; }

 private:
  std::uint64_t unwrap(std::uint32_t tsn) const;
  void learn_start(std::uint32_t initial_tsn);
  // Whether a RE-CONFIG chunk asks to reset a stream after TSNs usrsctp has not reached.
  bool reset_waits(std::span<const std::byte> chunk) const;

  std::optional<std::uint64_t> cumulative_;  // usrsctp's, unwrapped
  std::vector<std::byte> held_reconfig_;
  std::vector<std::byte> header_;  // of the packet the held request came in
  std::unordered_set<std::uint64_t> packet_tsns_;
  std::vector<std::byte> out_;
  std::vector<std::byte> released_;
  std::uint64_t beyond_window_ = 0;
  UnorderedReassembly reassembly_;
};

}  // namespace corvane::rtc
