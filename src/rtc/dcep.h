#pragma once
// Data Channel Establishment Protocol messages (RFC 8832): DATA_CHANNEL_OPEN and
// DATA_CHANNEL_ACK. The parser takes untrusted bytes: every length is checked against the
// message before anything is read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"

namespace corvane::rtc {

inline constexpr std::uint32_t kPpidDcep = 50;
inline constexpr std::uint32_t kPpidString = 51;
inline constexpr std::uint32_t kPpidStringPartial = 52;  // deprecated, accepted on receipt
inline constexpr std::uint32_t kPpidBinary = 53;
inline constexpr std::uint32_t kPpidBinaryPartial = 54;  // deprecated, accepted on receipt
inline constexpr std::uint32_t kPpidStringEmpty = 56;
inline constexpr std::uint32_t kPpidBinaryEmpty = 57;

enum class DcepMessageType : std::uint8_t { Ack = 0x02, Open = 0x03 };

// Channel types: bit 7 = unordered, low bits = reliability kind.
enum class DcepChannelType : std::uint8_t {
  Reliable = 0x00,
  ReliableUnordered = 0x80,
  PartialReliableRexmit = 0x01,
  PartialReliableRexmitUnordered = 0x81,
  PartialReliableTimed = 0x02,
  PartialReliableTimedUnordered = 0x82,
};

struct DcepOpen {
  DcepChannelType channel_type = DcepChannelType::Reliable;
  std::uint16_t priority = 0;
  std::uint32_t reliability_parameter = 0;  // retransmissions or lifetime in ms
  std::string label;
  std::string protocol;

  bool ordered() const { return (static_cast<std::uint8_t>(channel_type) & 0x80) == 0; }
  std::optional<std::uint16_t> max_retransmits() const;
  std::optional<std::uint16_t> max_packet_life_time() const;
};

// The message type of a DCEP message, or none for an empty or unknown one.
std::optional<DcepMessageType> dcep_message_type(std::span<const std::byte> message);

Result<DcepOpen> parse_dcep_open(std::span<const std::byte> message);
std::vector<std::byte> encode_dcep_open(const DcepOpen& open);
std::vector<std::byte> encode_dcep_ack();

// Channel type and parameter for the given options (limits saturate at 16 bits on receipt).
DcepOpen make_dcep_open(std::string label, std::string protocol, bool ordered,
                        std::optional<std::uint16_t> max_retransmits,
                        std::optional<std::uint16_t> max_packet_life_time);

}  // namespace corvane::rtc
