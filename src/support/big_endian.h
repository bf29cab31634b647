#pragma once
// Network-order integers read from a byte buffer; the caller checks the bounds.
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane {

inline std::uint16_t read_be16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(bytes[at]) << 8) |
                                    std::to_integer<unsigned>(bytes[at + 1]));
}

inline std::uint32_t read_be32(std::span<const std::byte> bytes, std::size_t at) {
  return (std::uint32_t{read_be16(bytes, at)} << 16) | read_be16(bytes, at + 2);
}

}  // namespace corvane
