#pragma once
// How hard SCTP tries to deliver one message: without either limit it is reliable.
#include <cstdint>
#include <optional>

namespace corvane::rtc {

struct SctpReliability {
  std::optional<std::uint16_t> max_retransmits;
  std::optional<std::uint16_t> max_packet_life_time;  // milliseconds
};

}  // namespace corvane::rtc
