#include "rtc/unordered_reassembly.h"

#include <algorithm>
#include <iterator>

#include "rtc/sctp_chunks.h"

namespace corvane::rtc {

namespace {
// A piece waits for a fragment within usrsctp's window (4096 TSNs past its cumulative TSN). The
// highest TSN seen runs further ahead: chunks past that window are dropped unacknowledged, and a
// sender keeps up to our 1 MiB receive window of them in flight, up to ~52 000 TSNs of the
// smallest chunks. Pieces further back than this can no longer complete.
constexpr std::uint64_t kTsnWindow = 65536;
// All pieces lie within usrsctp's window: 4096 chunks of at most ~1200 bytes from a real peer
// stay under 5 MiB. The bound is for a hostile one, whose chunks can be far larger.
constexpr std::size_t kMaxHeldBytes = 8 * 1024 * 1024;
}  // namespace

std::uint64_t UnorderedReassembly::unwrap(std::uint32_t tsn) {
  // Start far from zero so that TSNs just below the first one do not wrap.
  if (!highest_) highest_ = (std::uint64_t{1} << 32) + tsn;
  auto delta = static_cast<std::int32_t>(tsn - static_cast<std::uint32_t>(*highest_));
  std::uint64_t unwrapped = *highest_ + static_cast<std::int64_t>(delta);
  highest_ = std::max(*highest_, unwrapped);
  return unwrapped;
}

std::optional<std::vector<std::byte>> UnorderedReassembly::take_packet(std::span<const std::byte> packet) {
  std::optional<std::vector<std::byte>> marked;
  constexpr std::uint8_t kWhole = kDataFirstFragment | kDataLastFragment;
  // A malformed chunk ends the walk: usrsctp rejects the rest as well.
  (void)walk_sctp_chunks(packet, [&](const SctpChunk& chunk) {
    if (chunk.type == kChunkData && chunk.length > kDataChunkHeaderSize && (chunk.flags & kDataUnordered) &&
        (chunk.flags & kWhole) != kWhole) {
      std::uint64_t tsn = unwrap(read_be32(packet, chunk.offset + 4));
      notes_[tsn] = Note{read_be16(packet, chunk.offset + 8), (chunk.flags & kDataFirstFragment) != 0,
                         (chunk.flags & kDataLastFragment) != 0};
      if (!marked) marked.emplace(packet.begin(), packet.end());
      (*marked)[chunk.offset + 1] = static_cast<std::byte>(chunk.flags | kWhole);
    } else if (chunk.type == kChunkForwardTsn && chunk.length >= 8) {
      std::uint64_t cumulative = unwrap(read_be32(packet, chunk.offset + 4));
      forward_tsn_ = std::max(forward_tsn_.value_or(cumulative), cumulative);
    }
    return true;
  });
  if (highest_ && *highest_ > kTsnWindow) {
    std::uint64_t oldest = *highest_ - kTsnWindow;
    notes_.erase(notes_.begin(), notes_.lower_bound(oldest));
    for (auto it = pieces_.begin(); it != pieces_.end() && it->first < oldest;) it = drop_piece(it);
  }
  return marked;
}

UnorderedReassembly::Piece UnorderedReassembly::take_piece(std::uint32_t tsn, std::uint16_t stream,
                                                           std::uint32_t ppid, std::span<const std::byte> data,
                                                           Message& complete) {
  if (notes_.empty()) return Piece::NotOurs;
  std::uint64_t key = unwrap(tsn);
  auto note = notes_.find(key);
  if (note == notes_.end() || note->second.stream != stream) return Piece::NotOurs;
  Held held{note->second, ppid, std::vector<std::byte>(data.begin(), data.end())};
  notes_.erase(note);
  auto [it, inserted] = pieces_.try_emplace(key);
  if (!inserted) held_bytes_ -= it->second.data.size();
  it->second = std::move(held);
  held_bytes_ += it->second.data.size();
  if (complete_from(it, complete)) return Piece::Complete;
  while (held_bytes_ > kMaxHeldBytes && !pieces_.empty()) drop_piece(pieces_.begin());
  return Piece::Held;
}

bool UnorderedReassembly::complete_from(Pieces::iterator at, Message& out) {
  auto adjacent = [](auto before, auto after) {
    return after->first == before->first + 1 && after->second.note.stream == before->second.note.stream &&
           !before->second.note.last && !after->second.note.first;
  };
  auto begin = at;
  while (!begin->second.note.first) {
    if (begin == pieces_.begin() || !adjacent(std::prev(begin), begin)) return false;
    --begin;
  }
  auto last = at;
  while (!last->second.note.last) {
    auto next = std::next(last);
    if (next == pieces_.end() || !adjacent(last, next)) return false;
    last = next;
  }
  auto end = std::next(last);
  out.stream = begin->second.note.stream;
  out.ppid = begin->second.ppid;
  out.data.clear();
  for (auto it = begin; it != end;) {
    out.data.insert(out.data.end(), it->second.data.begin(), it->second.data.end());
    it = drop_piece(it);
  }
  return true;
}

void UnorderedReassembly::apply_forward_tsn() {
  if (!forward_tsn_) return;
  std::uint64_t through = *forward_tsn_;
  forward_tsn_.reset();
  notes_.erase(notes_.begin(), notes_.upper_bound(through));
  auto it = pieces_.begin();
  // The pieces up to the new cumulative TSN, and those that continue one of them: the rest of
  // an abandoned message, whose first fragment can no longer come.
  while (it != pieces_.end() && (it->first <= through || (it->first == through + 1 && !it->second.note.first))) {
    through = std::max(through, it->first);
    it = drop_piece(it);
  }
}

UnorderedReassembly::Pieces::iterator UnorderedReassembly::drop_piece(Pieces::iterator it) {
  held_bytes_ -= it->second.data.size();
  return pieces_.erase(it);
}

void UnorderedReassembly::drop_stream(std::uint16_t stream) {
  std::erase_if(notes_, [stream](const auto& entry) { return entry.second.stream == stream; });
  for (auto it = pieces_.begin(); it != pieces_.end();)
    it = it->second.note.stream == stream ? drop_piece(it) : std::next(it);
}

}  // namespace corvane::rtc
