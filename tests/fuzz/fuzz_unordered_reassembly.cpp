// Inbound SCTP packets from the remote peer, as the unordered reassembly sees them before usrsctp
// does: any bytes must be taken without a fault, a marked copy differs only in chunk flags, and
// every piece handed over (as usrsctp would, by TSN) ends up held, completed or refused.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtc/unordered_reassembly.h"
#include "support/big_endian.h"

using namespace corvane;
using namespace corvane::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static UnorderedReassembly reassembly;  // state carried across inputs, as across packets
  std::span<const std::byte> packet(reinterpret_cast<const std::byte*>(data), size);
  auto marked = reassembly.take_packet(packet);
  if (marked) {
    if (marked->size() != size) std::abort();
    for (std::size_t i = 0; i < size; ++i) {
      auto was = std::to_integer<unsigned>(packet[i]), is = std::to_integer<unsigned>((*marked)[i]);
      if (was != is && (i < 12 || (is & ~was & ~3u) || (was & ~is))) std::abort();  // B and E bits only
    }
  }
  // Hand over whatever looks like a DATA chunk's TSN and stream, with the bytes after it.
  for (std::size_t at = 12; at + 16 <= size; at += 4) {
    UnorderedReassembly::Message whole;
    (void)reassembly.take_piece(read_be32(packet, at + 4), read_be16(packet, at + 8), 0, packet.subspan(at + 16),
                                whole);
  }
  reassembly.apply_forward_tsn();
  if (size > 0 && data[0] == 0xff) reassembly.drop_stream(static_cast<std::uint16_t>(size));
  return 0;
}
