/*
 * Computes the CRC32c of SCTP packets, using the SSE4.2 crc32 instruction on little-endian x86-64
 * processors that report it and usrsctp's routine otherwise, and stores it in an outgoing packet's
 * checksum field.
 */
#include "rtc/sctp_checksum.h"

#include <usrsctp.h>

#include <cstring>

namespace corvane::rtc {

namespace {
#if defined(__x86_64__)
// Folds eight bytes per instruction, then the rest one byte at a time: a 13-byte packet takes one
// 8-byte step and five byte steps.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(const std::byte* data, std::size_t size) {
  std::uint64_t crc = 0xffffffffu;
  while (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    crc = __builtin_ia32_crc32di(crc, word);
    data += 8;
    size -= 8;
  }
  auto crc32 = static_cast<std::uint32_t>(crc);
  while (size > 0) {
    crc32 = __builtin_ia32_crc32qi(crc32, std::to_integer<unsigned char>(*data));
    ++data;
    --size;
  }
  return ~crc32;
}

bool have_sse42() {
  // The static local queries the processor once; later calls reuse the answer.
  static const bool supported = __builtin_cpu_supports("sse4.2");
  return supported;
}
#endif
}  // namespace

std::uint32_t sctp_crc32c(std::span<const std::byte> packet) {
#if defined(__x86_64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (have_sse42()) return crc32c_sse42(packet.data(), packet.size());
#endif
  return usrsctp_crc32c(const_cast<std::byte*>(packet.data()), packet.size());
}

void sctp_set_checksum(std::span<std::byte> packet) {
  constexpr std::size_t kChecksumOffset = 8;
  // Anything shorter than the 12-byte common header has no checksum field and is left as it is.
  if (packet.size() < kChecksumOffset + 4) return;
  std::uint32_t crc = sctp_crc32c(packet);
  std::memcpy(packet.data() + kChecksumOffset, &crc, 4);
}

}  // namespace corvane::rtc
