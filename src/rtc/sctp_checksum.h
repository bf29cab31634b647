#pragma once
// CRC32c of SCTP packets (RFC 4960 appendix B), with the processor's CRC instruction where there
// is one. usrsctp's own table-driven code was a quarter of the stack's CPU time per message.
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::rtc {

// The checksum as it is stored in the packet's checksum field (host-order 32-bit value).
std::uint32_t sctp_crc32c(std::span<const std::byte> packet);

// Computes the checksum of an outgoing packet (checksum field zero on entry) and stores it.
void sctp_set_checksum(std::span<std::byte> packet);

}  // namespace corvane::rtc
