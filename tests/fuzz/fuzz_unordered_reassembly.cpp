// Inbound SCTP packets through the gate in front of usrsctp and the reassembly of unordered
// messages. The input drives a peer that sends fragmented unordered messages (lost, repeated,
// reordered, abandoned, mixed with repeated TSNs on other streams, chunks far ahead and
// garbage) and a model of usrsctp that takes what the gate hands it. Checked: every message
// handed up is one that was sent, whole, at most once; the gate never hands usrsctp a chunk
// beyond its TSN window; and any bytes are taken without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>

#include "rtc/sctp_chunks.h"
#include "rtc/sctp_inbound_gate.h"
#include "support/big_endian.h"
#include "tools/sctp_packets.h"

using namespace corvane;
using namespace corvane::rtc;
using namespace corvane::rtc::test;

namespace {

struct Input {
  std::span<const std::uint8_t> bytes;
  std::uint8_t next() {
    if (bytes.empty()) return 0;
    std::uint8_t b = bytes[0];
    bytes = bytes.subspan(1);
    return b;
  }
};

// A fragment's payload says which message it belongs to: "<id>.<index>/<count>;".
std::string fragment_payload(int id, int index, int count) {
  return std::to_string(id) + "." + std::to_string(index) + "/" + std::to_string(count) + ";";
}

struct Run {
  static constexpr std::uint32_t kStart = 0xffffff00u;  // the TSNs wrap early on
  static constexpr std::uint64_t kWindow = 4096;        // what usrsctp takes past its base

  SctpInboundGate gate;
  std::map<std::uint64_t, DataChunk> sent;  // by TSN offset from kStart
  std::map<int, int> counts;                // message id -> fragments
  std::set<int> delivered;
  std::uint64_t next = 0;                   // offset of the next TSN
  std::uint64_t cumulative = 0;             // usrsctp's: offsets below it are in
  std::set<std::uint64_t> accepted;         // above it
  int next_id = 0;

  Run() {
    gate.take_packet(init_packet(kStart + 1));
    next = 1;
    cumulative = 0;
  }

  void check_message(std::span<const std::byte> data) {
    std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    if (text.find('x') != std::string::npos) return;  // made with a hostile chunk's bytes
    int id = -1, count = -1, expected = 0;
    std::size_t at = 0;
    while (at < text.size()) {
      int i = 0, n = 0, f = 0;
      std::size_t used = 0;
      if (std::sscanf(text.c_str() + at, "%d.%d/%d;%zn", &i, &f, &n, &used) != 3 || used == 0) std::abort();
      if ((id != -1 && i != id) || f != expected || (count != -1 && n != count)) std::abort();
      id = i, count = n, ++expected, at += used;
    }
    if (id < 0 || expected != count || counts[id] != count || !delivered.insert(id).second) std::abort();
  }

  // usrsctp as the gate sees it: takes each first copy of a TSN within its window, hands it up.
  void usrsctp(std::span<const std::byte> packet) {
    std::vector<std::byte> copy(packet.begin(), packet.end());
    (void)walk_sctp_chunks(copy, [&](const SctpChunk& c) {
      if (c.type != kChunkData || c.length <= kDataChunkHeaderSize) return true;
      // Serial arithmetic, as usrsctp's: half the TSN space ahead, half behind.
      auto distance = static_cast<std::int32_t>(read_be32(copy, c.offset + 4) - (kStart + cumulative));
      std::uint64_t tsn = cumulative + static_cast<std::uint64_t>(std::max(distance, 0));
      if (distance <= 0 || accepted.contains(tsn)) return true;
      if (tsn > cumulative + kWindow - 8) std::abort();  // usrsctp would drop it unseen
      accepted.insert(tsn);
      auto payload = std::span<const std::byte>(copy).subspan(c.offset + 16, c.length - 16);
      UnorderedReassembly::Message whole;
      auto piece = gate.take_piece(kStart + static_cast<std::uint32_t>(tsn), read_be16(copy, c.offset + 8), 51,
                                   payload, whole);
      if (piece == UnorderedReassembly::Piece::Complete) check_message(whole.data);
      if (piece == UnorderedReassembly::Piece::NotOurs) check_message(payload);
      return true;
    });
    while (accepted.contains(cumulative + 1)) accepted.erase(++cumulative);
  }

  // The bytes of a DATA chunk found in garbage carry the hostile mark, so a message made with
  // them is not taken for one that was sent; its header stays as the input made it.
  static void mark_hostile(std::vector<std::byte>& junk) {
    (void)walk_sctp_chunks(junk, [&](const SctpChunk& c) {
      if (c.type == kChunkData && c.length > kDataChunkHeaderSize)
        std::fill_n(junk.begin() + static_cast<std::ptrdiff_t>(c.offset + kDataChunkHeaderSize),
                    c.length - kDataChunkHeaderSize, std::byte{'x'});
      return true;
    });
  }

  void sack() {
    gate.note_outgoing(sack_packet(kStart + static_cast<std::uint32_t>(cumulative)));
    for (auto p = gate.release(); !p.empty(); p = gate.release()) usrsctp(p);
  }

  void deliver(std::vector<DataChunk> chunks) { usrsctp(gate.take_packet(data_packet(chunks))); }

  void step(Input& in) {
    switch (in.next() % 7) {
      case 0: {  // a new message of 1-6 fragments on stream 1-3, all in flight
        int count = in.next() % 6 + 1, id = next_id++;
        std::uint16_t stream = static_cast<std::uint16_t>(in.next() % 3 + 1);
        counts[id] = count;
        for (int f = 0; f < count; ++f) {
          std::uint8_t flags = kUnordered | (f == 0 ? kFirst : 0) | (f == count - 1 ? kLast : 0);
          sent[next] = DataChunk{kStart + static_cast<std::uint32_t>(next), flags, stream,
                                 fragment_payload(id, f, count)};
          ++next;
        }
        break;
      }
      case 1:
      case 2: {  // some chunks in flight arrive, in the input's order
        std::vector<DataChunk> packet;
        for (int n = in.next() % 4 + 1; n > 0 && !sent.empty(); --n) {
          auto it = sent.lower_bound(cumulative + 1 + in.next() * 8u % (next - cumulative));
          if (it == sent.end()) it = sent.begin();
          packet.push_back(it->second);
        }
        if (!packet.empty()) deliver(packet);
        break;
      }
      case 3: {  // a chunk under a TSN already in the packet, on another stream
        auto it = sent.lower_bound(cumulative + 1);
        if (it == sent.end()) break;
        auto other = it->second;
        other.stream = static_cast<std::uint16_t>(other.stream + 1);
        other.payload = "x";
        deliver(in.next() & 1 ? std::vector{it->second, other} : std::vector{other, it->second});
        break;
      }
      case 4: {  // the sender abandons what is below some TSN (FORWARD-TSN), usrsctp moves on
        std::uint64_t to = std::min<std::uint64_t>(next - 1, cumulative + in.next() % 32);
        for (auto it = accepted.begin(); it != accepted.end() && *it <= to;) it = accepted.erase(it);
        cumulative = std::max(cumulative, to);
        while (accepted.contains(cumulative + 1)) accepted.erase(++cumulative);
        sent.erase(sent.begin(), sent.upper_bound(cumulative));
        sack();
        break;
      }
      case 5:
        sack();
        break;
      case 6: {  // hostile: far ahead, or bytes that are barely a packet
        if (in.next() & 1) {
          deliver({{kStart + static_cast<std::uint32_t>(next + (std::uint32_t{in.next()} << 16) * 257), kUnordered | kWhole,
                    1, "x"}});
        } else {
          std::vector<std::byte> junk(12 + in.next() % 40);
          for (auto& b : junk) b = static_cast<std::byte>(in.next());
          mark_hostile(junk);
          usrsctp(gate.take_packet(junk));
        }
        break;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run run;
  Input in{{data, size}};
  while (!in.bytes.empty()) {
    run.step(in);
    run.next = std::max(run.next, run.cumulative + 1);  // a hostile chunk took the next TSN
  }
  // Everything still in flight arrives at last: it all comes out, whole.
  while (!run.sent.empty()) {
    auto it = run.sent.begin();
    auto chunk = it->second;
    run.sent.erase(it);
    run.deliver({chunk});
    run.sack();
  }
  return 0;
}
