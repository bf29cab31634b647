/*
 * Reads and appends 16- and 32-bit unsigned integers in big-endian order; the 32-bit forms are two
 * 16-bit halves, high half first.
 */
#pragma once
// Network-order integers read from a byte buffer (the caller checks the bounds) and appended to one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

inline std::uint16_t read_be16(std::span<const std::byte> bytes, std::size_t at) {
  // The byte at `at` is the high one: bytes 0x12 0x34 read as 0x1234.
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(bytes[at]) << 8) |
                                    std::to_integer<unsigned>(bytes[at + 1]));
}

inline std::uint32_t read_be32(std::span<const std::byte> bytes, std::size_t at) {
  return (std::uint32_t{read_be16(bytes, at)} << 16) | read_be16(bytes, at + 2);
}

inline void append_be16(std::vector<std::byte>& out, std::uint16_t value) {
  // High byte first, so 0x1234 appends 0x12, then 0x34.
  out.push_back(static_cast<std::byte>(value >> 8));
  out.push_back(static_cast<std::byte>(value & 0xff));
}

inline void append_be32(std::vector<std::byte>& out, std::uint32_t value) {
  append_be16(out, static_cast<std::uint16_t>(value >> 16));
  append_be16(out, static_cast<std::uint16_t>(value & 0xffff));
}

}  // namespace corvane
