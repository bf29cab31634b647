#pragma once
// The SCTP packet layout (RFC 9260, 3) that the stack reads before usrsctp does: the common
// header, then chunks of type, flags and length, each padded to four bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "support/big_endian.h"

namespace corvane::rtc {

constexpr std::size_t kSctpCommonHeaderSize = 12;
constexpr std::size_t kDataChunkHeaderSize = 16;
constexpr std::uint8_t kChunkData = 0;
constexpr std::uint8_t kChunkInit = 1;
constexpr std::uint8_t kChunkInitAck = 2;
constexpr std::uint8_t kChunkSack = 3;
constexpr std::uint8_t kChunkNrSack = 16;
constexpr std::uint8_t kChunkReconfig = 130;
constexpr std::uint8_t kChunkForwardTsn = 192;
// A RE-CONFIG parameter (RFC 6525, 4.1): the sender resets its outgoing streams after its last TSN.
constexpr std::uint16_t kParamOutgoingResetRequest = 13;
// Flags of a DATA chunk.
constexpr std::uint8_t kDataLastFragment = 0x01;
constexpr std::uint8_t kDataFirstFragment = 0x02;
constexpr std::uint8_t kDataUnordered = 0x04;

struct SctpChunk {
  std::uint8_t type;
  std::uint8_t flags;
  std::size_t offset;  // of the chunk header within the packet
  std::size_t length;  // as the chunk gives it, without padding
};

// Calls visit(chunk) for each chunk in order while it returns true. True when every chunk was
// visited and the chunk list is well formed (the last chunk may come unpadded).
template <class Visit>
bool walk_sctp_chunks(std::span<const std::byte> packet, Visit&& visit) {
  std::size_t offset = kSctpCommonHeaderSize;
  while (offset < packet.size()) {
    if (packet.size() - offset < 4) return false;
    std::size_t length = read_be16(packet, offset + 2);
    if (length < 4 || length > packet.size() - offset) return false;
    if (!visit(SctpChunk{std::to_integer<std::uint8_t>(packet[offset]),
                         std::to_integer<std::uint8_t>(packet[offset + 1]), offset, length}))
      return false;
    offset += (length + 3) & ~std::size_t{3};
  }
  return true;
}

}  // namespace corvane::rtc
