#include "rtc/unordered_reassembly.h"

#include <iterator>

namespace corvane::rtc {

namespace {
// Pieces lie within usrsctp's TSN window (4096 TSNs), so a real peer's ~1200-byte chunks stay
// under 5 MiB. The bound is for a hostile peer, whose chunks can be far larger. Each piece is
// charged for its bookkeeping as well, so that a flood of one-byte pieces meets the bound too.
constexpr std::size_t kMaxHeldBytes = 8 * 1024 * 1024;
constexpr std::size_t kPieceCharge = 64;
}  // namespace

void UnorderedReassembly::note(std::uint64_t tsn, std::uint16_t stream, bool first, bool last) {
  notes_[tsn] = Note{stream, first, last};
}

bool UnorderedReassembly::joinable(const Held& before, const Held& after) {
  return before.note.stream == after.note.stream && !before.note.last && !after.note.first;
}

UnorderedReassembly::Runs::iterator UnorderedReassembly::run_of(std::uint64_t tsn) {
  return std::prev(runs_.upper_bound(tsn));  // every held piece lies in a run
}

UnorderedReassembly::Piece UnorderedReassembly::take_piece(std::uint64_t tsn, std::uint16_t stream,
                                                           std::uint32_t ppid, std::span<const std::byte> data,
                                                           Message& complete) {
  auto note = notes_.find(tsn);
  if (note == notes_.end() || note->second.stream != stream) return Piece::NotOurs;
  Held held{note->second, ppid, std::vector<std::byte>(data.begin(), data.end())};
  notes_.erase(note);
  if (pieces_.contains(tsn)) drop_run(run_of(tsn));  // only a hostile peer repeats a TSN
  auto at = pieces_.emplace(tsn, std::move(held)).first;
  held_bytes_ += at->second.data.size() + kPieceCharge;

  std::uint64_t first = tsn, last = tsn;
  if (at != pieces_.begin()) {
    auto before = std::prev(at);
    if (before->first + 1 == tsn && joinable(before->second, at->second)) {
      auto run = run_of(before->first);
      first = run->first;
      runs_.erase(run);
    }
  }
  if (auto after = std::next(at); after != pieces_.end() && after->first == tsn + 1 &&
                                  joinable(at->second, after->second)) {
    auto run = runs_.find(after->first);
    last = run->second;
    runs_.erase(run);
  }
  auto run = runs_.emplace(first, last).first;

  auto begin = pieces_.find(first);
  auto end = std::next(pieces_.find(last));
  if (begin->second.note.first && std::prev(end)->second.note.last) {
    complete.stream = begin->second.note.stream;
    complete.ppid = begin->second.ppid;
    complete.data.clear();
    for (auto it = begin; it != end; ++it)
      complete.data.insert(complete.data.end(), it->second.data.begin(), it->second.data.end());
    drop_run(run);
    return Piece::Complete;
  }
  while (held_bytes_ > kMaxHeldBytes) drop_run(runs_.begin());
  return Piece::Held;
}

void UnorderedReassembly::settle(std::uint64_t cumulative) {
  notes_.erase(notes_.begin(), notes_.upper_bound(cumulative));
  // Runs are disjoint and ordered: once one can still grow, every later one starts beyond the
  // cumulative TSN and can too.
  while (!runs_.empty() && runs_.begin()->first <= cumulative + 1) {
    auto run = runs_.begin();
    // A neighbour it still lacks at or below the cumulative TSN came as something else, or was
    // abandoned.
    bool cut_before = !pieces_.at(run->first).note.first;
    bool cut_after = !pieces_.at(run->second).note.last && run->second < cumulative;
    if (!cut_before && !cut_after) break;
    drop_run(run);
  }
}

void UnorderedReassembly::drop_stream(std::uint16_t stream) {
  std::erase_if(notes_, [stream](const auto& entry) { return entry.second.stream == stream; });
  for (auto run = runs_.begin(); run != runs_.end();) {
    auto next = std::next(run);
    if (pieces_.at(run->first).note.stream == stream) drop_run(run);
    run = next;
  }
}

void UnorderedReassembly::drop_run(Runs::iterator run) {
  auto begin = pieces_.find(run->first);
  auto end = std::next(pieces_.find(run->second));
  for (auto it = begin; it != end; ++it) held_bytes_ -= it->second.data.size() + kPieceCharge;
  pieces_.erase(begin, end);
  runs_.erase(run);
}

}  // namespace corvane::rtc
