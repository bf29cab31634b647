#pragma once
// SCTP packets as a peer would send them, for tests and fuzz targets of the inbound path. The
// common header is left zero: nothing in front of usrsctp reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/big_endian.h"

namespace corvane::rtc::test {

constexpr std::uint8_t kLast = 0x01, kFirst = 0x02, kUnordered = 0x04;
constexpr std::uint8_t kWhole = kFirst | kLast;

struct DataChunk {
  std::uint32_t tsn;
  std::uint8_t flags;
  std::uint16_t stream = 1;
  std::string payload = "x";
};

inline std::vector<std::byte> packet_header() { return std::vector<std::byte>(12, std::byte{0}); }
inline void put_chunk_header(std::vector<std::byte>& out, std::uint8_t type, std::uint8_t flags, std::uint16_t length) {
  out.push_back(static_cast<std::byte>(type));
  out.push_back(static_cast<std::byte>(flags));
  append_be16(out, length);
}

inline std::vector<std::byte> data_packet(const std::vector<DataChunk>& chunks) {
  auto out = packet_header();
  for (const auto& c : chunks) {
    put_chunk_header(out, 0, c.flags, static_cast<std::uint16_t>(16 + c.payload.size()));
    append_be32(out, c.tsn);
    append_be16(out, c.stream);
    append_be16(out, 0);
    append_be32(out, 51);
    for (char ch : c.payload) out.push_back(static_cast<std::byte>(ch));
    while (out.size() % 4) out.push_back(std::byte{0});
  }
  return out;
}

// What usrsctp sends to say how far it has received.
inline std::vector<std::byte> sack_packet(std::uint32_t cumulative) {
  auto out = packet_header();
  put_chunk_header(out, 3, 0, 16);
  append_be32(out, cumulative);
  append_be32(out, 1 << 20);
  append_be32(out, 0);
  return out;
}

inline std::vector<std::byte> init_packet(std::uint32_t initial_tsn) {
  auto out = packet_header();
  put_chunk_header(out, 1, 0, 20);
  append_be32(out, 1);  // initiate tag
  append_be32(out, 1 << 20);
  append_be32(out, 0x04000400);  // streams
  append_be32(out, initial_tsn);
  return out;
}

// A RE-CONFIG chunk with the peer's request to reset its outgoing stream after `last_tsn`.
inline std::vector<std::byte> reset_request_packet(std::uint32_t last_tsn, std::uint16_t stream) {
  auto out = packet_header();
  put_chunk_header(out, 130, 0, 4 + 18);
  append_be16(out, 13);
  append_be16(out, 18);
  append_be32(out, 7);  // request sequence
  append_be32(out, 6);  // response sequence
  append_be32(out, last_tsn);
  append_be16(out, stream);
  out.insert(out.end(), 2, std::byte{0});
  return out;
}

}  // namespace corvane::rtc::test
