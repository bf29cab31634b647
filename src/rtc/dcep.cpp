/*
 * Encodes and decodes the two DCEP messages: the open request, with first byte 0x03, and its
 * one-byte ACK, 0x02. It also maps a channel's reliability settings to and from the open request's
 * channel type and 32-bit reliability parameter. The channel type's top bit marks an unordered
 * channel. Its low bits select reliable (0x00), limited retransmissions (0x01) or limited lifetime
 * (0x02), as make_dcep_open builds them.
 */
#include "rtc/dcep.h"

#include <algorithm>
#include <limits>

#include "support/big_endian.h"

namespace corvane::rtc {

namespace {
constexpr std::size_t kOpenHeaderSize = 12;

bool known_channel_type(std::uint8_t t) {
  switch (t) {
    // The three kinds, each ordered or with the 0x80 unordered bit; any other type makes the open
    // request fail to parse.
    case 0x00: case 0x80: case 0x01: case 0x81: case 0x02: case 0x82: return true;
    default: return false;
  }
}
std::uint16_t saturate16(std::uint32_t v) {
  // The wire carries 32 bits but the settings hold 16, so 70000 becomes 65535.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::uint16_t>::max()));
}
}  // namespace

std::optional<std::uint16_t> DcepOpen::max_retransmits() const {
  // Masking off 0x80 makes ordered and unordered channels of one kind answer alike.
  if ((static_cast<std::uint8_t>(channel_type) & 0x7f) != 0x01) return std::nullopt;
  return saturate16(reliability_parameter);
}

std::optional<std::uint16_t> DcepOpen::max_packet_life_time() const {
  if ((static_cast<std::uint8_t>(channel_type) & 0x7f) != 0x02) return std::nullopt;
  return saturate16(reliability_parameter);
}

std::optional<DcepMessageType> dcep_message_type(std::span<const std::byte> message) {
  if (message.empty()) return std::nullopt;
  auto t = std::to_integer<std::uint8_t>(message[0]);
  if (t == 0x02) return DcepMessageType::Ack;
  if (t == 0x03) return DcepMessageType::Open;
  return std::nullopt;
}

Result<DcepOpen> parse_dcep_open(std::span<const std::byte> message) {
  if (message.size() < kOpenHeaderSize) return Error{"DCEP open message too short"};
  if (std::to_integer<std::uint8_t>(message[0]) != 0x03) return Error{"not a DCEP open message"};
  auto type = std::to_integer<std::uint8_t>(message[1]);
  if (!known_channel_type(type)) return Error{"unknown DCEP channel type " + std::to_string(type)};
  DcepOpen open;
  open.channel_type = static_cast<DcepChannelType>(type);
  // Fixed header: type, channel type, priority at 2, reliability parameter at 4, then label and
  // protocol lengths at 8 and 10, all big-endian.
  open.priority = read_be16(message, 2);
  open.reliability_parameter = read_be32(message, 4);
  std::size_t label_length = read_be16(message, 8);
  std::size_t protocol_length = read_be16(message, 10);
  // The two strings must fill the rest exactly: a 4-byte label and an empty protocol need a
  // 16-byte message.
  if (kOpenHeaderSize + label_length + protocol_length != message.size())
    return Error{"DCEP open message lengths do not match its size"};
  const char* text = reinterpret_cast<const char*>(message.data()) + kOpenHeaderSize;
  open.label.assign(text, label_length);
  open.protocol.assign(text + label_length, protocol_length);
  return open;
}

std::vector<std::byte> encode_dcep_open(const DcepOpen& open) {
  std::vector<std::byte> out;
  // Each string is cut to 65535 bytes so that its length fits the 16-bit field.
  auto label_length = std::min<std::size_t>(open.label.size(), 0xffff);
  auto protocol_length = std::min<std::size_t>(open.protocol.size(), 0xffff);
  out.reserve(kOpenHeaderSize + label_length + protocol_length);
  out.push_back(std::byte{0x03});
  out.push_back(std::byte(static_cast<std::uint8_t>(open.channel_type)));
  append_be16(out, open.priority);
  append_be32(out, open.reliability_parameter);
  append_be16(out, static_cast<std::uint16_t>(label_length));
  append_be16(out, static_cast<std::uint16_t>(protocol_length));
  for (std::size_t i = 0; i < label_length; ++i) out.push_back(std::byte(open.label[i]));
  for (std::size_t i = 0; i < protocol_length; ++i) out.push_back(std::byte(open.protocol[i]));
  return out;
}

std::vector<std::byte> encode_dcep_ack() { return {std::byte{0x02}}; }

DcepOpen make_dcep_open(std::string label, std::string protocol, bool ordered,
                        std::optional<std::uint16_t> max_retransmits,
                        std::optional<std::uint16_t> max_packet_life_time) {
  DcepOpen open;
  std::uint8_t type = 0x00;
  if (max_retransmits) {
    type = 0x01;
    // When both limits are given, max_retransmits wins. With neither, the type stays 0x00, and
    // reliability_parameter and priority keep DcepOpen's defaults.
    open.reliability_parameter = *max_retransmits;
  } else if (max_packet_life_time) {
    type = 0x02;
    open.reliability_parameter = *max_packet_life_time;
  }
  if (!ordered) type |= 0x80;
  open.channel_type = static_cast<DcepChannelType>(type);
  open.label = std::move(label);
  open.protocol = std::move(protocol);
  return open;
}

}  // namespace corvane::rtc
