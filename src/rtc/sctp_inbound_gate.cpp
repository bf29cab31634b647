#include "rtc/sctp_inbound_gate.h"

#include <algorithm>

#include "rtc/sctp_chunks.h"

namespace corvane::rtc {

namespace {
// usrsctp's mapping array holds 4096 TSNs from a base that trails its cumulative TSN by up to
// seven (it slides a byte at a time); a little more is kept in reserve.
constexpr std::uint64_t kUsrsctpWindow = 4096 - 16;
constexpr std::uint64_t kUnwrapBase = std::uint64_t{1} << 32;  // no unwrapped TSN falls below zero

std::span<const std::byte> padded(std::span<const std::byte> packet, const SctpChunk& chunk) {
  std::size_t length = std::min((chunk.length + 3) & ~std::size_t{3}, packet.size() - chunk.offset);
  return packet.subspan(chunk.offset, length);
}
}  // namespace

std::uint64_t SctpInboundGate::unwrap(std::uint32_t tsn) const {
  auto distance = static_cast<std::int32_t>(tsn - static_cast<std::uint32_t>(*cumulative_));
  return *cumulative_ + static_cast<std::int64_t>(distance);
}

void SctpInboundGate::learn_start(std::uint32_t initial_tsn) {
  // Until usrsctp's first SACK the peer's first initial TSN stands for its cumulative TSN. A later
  // INIT does not move it: in a collision the peer repeats its own, and anything else leaves
  // usrsctp's cumulative TSN where it was.
  if (!cumulative_) cumulative_ = kUnwrapBase + static_cast<std::uint32_t>(initial_tsn - 1);
}

void SctpInboundGate::note_outgoing(std::span<const std::byte> packet) {
  (void)walk_sctp_chunks(packet, [&](const SctpChunk& chunk) {
    if ((chunk.type == kChunkSack || chunk.type == kChunkNrSack) && chunk.length >= 8) {
      std::uint32_t cumulative = read_be32(packet, chunk.offset + 4);
      if (!cumulative_)
        cumulative_ = kUnwrapBase + cumulative;
      else
        cumulative_ = std::max(*cumulative_, unwrap(cumulative));
    }
    return true;
  });
}

bool SctpInboundGate::reset_waits(std::span<const std::byte> chunk) const {
  if (!cumulative_) return false;
  bool waits = false;
  for (std::size_t at = 4; at + 4 <= chunk.size();) {
    std::size_t length = read_be16(chunk, at + 2);
    if (length < 4 || length > chunk.size() - at) break;
    if (read_be16(chunk, at) == kParamOutgoingResetRequest && length >= 16 &&
        unwrap(read_be32(chunk, at + 12)) > *cumulative_)
      waits = true;
    at += (length + 3) & ~std::size_t{3};
  }
  return waits;
}

std::span<const std::byte> SctpInboundGate::take_packet(std::span<const std::byte> packet) {
  if (packet.size() < kSctpCommonHeaderSize) return packet;
  auto header = packet.first(kSctpCommonHeaderSize);
  out_.assign(header.begin(), header.end());
  packet_tsns_.clear();
  bool changed = false;
  std::size_t walked = kSctpCommonHeaderSize;
  // A malformed chunk ends the walk: usrsctp rejects the rest as well, so it goes as it is.
  (void)walk_sctp_chunks(packet, [&](const SctpChunk& c) {
    auto chunk = padded(packet, c);
    walked = c.offset + chunk.size();
    bool keep = true;
    std::uint8_t flags = c.flags;
    if (c.type == kChunkData && c.length > kDataChunkHeaderSize) {
      std::uint32_t wire_tsn = read_be32(packet, c.offset + 4);
      learn_start(wire_tsn);
      std::uint64_t tsn = unwrap(wire_tsn);
      // A TSN usrsctp has passed, or one repeated in this packet, it drops as a duplicate; only
      // the first chunk under a TSN may be noted.
      if (tsn > *cumulative_ && packet_tsns_.insert(tsn).second) {
        constexpr std::uint8_t kWhole = kDataFirstFragment | kDataLastFragment;
        if (tsn > *cumulative_ + kUsrsctpWindow) {
          // usrsctp would drop it unseen; it must not be noted either.
          ++beyond_window_;
          keep = false;
        } else if ((c.flags & kDataUnordered) && (c.flags & kWhole) != kWhole) {
          reassembly_.note(tsn, read_be16(packet, c.offset + 8), (c.flags & kDataFirstFragment) != 0,
                           (c.flags & kDataLastFragment) != 0);
          flags |= kWhole;
        }
      }
    } else if (c.type == kChunkInit || c.type == kChunkInitAck) {
      if (c.length >= 20) learn_start(read_be32(packet, c.offset + 16));
    } else if (c.type == kChunkReconfig && reset_waits(packet.subspan(c.offset, c.length))) {
      held_reconfig_.assign(chunk.begin(), chunk.end());  // the peer has one request out at a time
      header_.assign(header.begin(), header.end());
      keep = false;
    }
    if (keep) {
      std::size_t at = out_.size();
      out_.insert(out_.end(), chunk.begin(), chunk.end());
      out_[at + 1] = static_cast<std::byte>(flags);
    }
    changed |= !keep || flags != c.flags;
    return true;
  });
  if (!changed) return packet;
  out_.insert(out_.end(), packet.begin() + static_cast<std::ptrdiff_t>(walked), packet.end());
  if (out_.size() == kSctpCommonHeaderSize) return {};
  return out_;
}

std::span<const std::byte> SctpInboundGate::release() {
  if (!cumulative_) return {};
  reassembly_.settle(*cumulative_);
  if (held_reconfig_.empty() || reset_waits(held_reconfig_)) return {};
  released_ = header_;
  released_.insert(released_.end(), held_reconfig_.begin(), held_reconfig_.end());
  held_reconfig_.clear();
  return released_;
}

UnorderedReassembly::Piece SctpInboundGate::take_piece(std::uint32_t tsn, std::uint16_t stream, std::uint32_t ppid,
                                                       std::span<const std::byte> data,
                                                       UnorderedReassembly::Message& complete) {
  if (!cumulative_) return UnorderedReassembly::Piece::NotOurs;
  return reassembly_.take_piece(unwrap(tsn), stream, ppid, data, complete);
}

}  // namespace corvane::rtc
