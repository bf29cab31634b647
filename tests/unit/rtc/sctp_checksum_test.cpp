/*
 * Checks sctp_crc32c against usrsctp's own CRC32c over random bytes at many lengths and start
 * offsets, and against one fixed value.
 */
#include "rtc/sctp_checksum.h"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <random>
#include <vector>

namespace corvane::rtc {
namespace {

TEST(SctpChecksum, MatchesUsrsctpForEveryLengthAndAlignment) {
  std::mt19937 random(7);
  std::vector<std::byte> buffer(2100);
  for (auto& b : buffer) b = std::byte(random() & 0xff);
  // Offsets 0 to 7 start the span at each position within eight bytes, and lengths such as 7, 8, 9
  // sit on both sides of a multiple of 8. The largest end, 7 + 2040 = 2047, stays inside the
  // 2100-byte buffer.
  for (std::size_t offset = 0; offset < 8; ++offset)
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 12u, 13u, 100u, 1200u, 2040u}) {
      std::span<const std::byte> part(buffer.data() + offset, length);
      // The const_cast is needed only because usrsctp_crc32c takes a non-const pointer.
      EXPECT_EQ(sctp_crc32c(part), usrsctp_crc32c(const_cast<std::byte*>(part.data()), part.size()))
          << "offset " << offset << " length " << length;
    }
}

TEST(SctpChecksum, KnownValue) {
  // RFC 3720 B.4: 32 bytes of zeros have CRC32c 0x8a9136aa (stored little-endian: aa 36 91 8a).
  std::vector<std::byte> zeros(32);
  EXPECT_EQ(sctp_crc32c(zeros), 0x8a9136aau);
}

}  // namespace
}  // namespace corvane::rtc
