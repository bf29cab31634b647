/*
 * Checks the DCEP open and ack messages. Encoding an open and parsing it back must keep its label,
 * protocol and reliability settings, and a hand-built open must decode field by field. Malformed
 * opens are refused, and the message type is read from the first byte alone.
 */
#include "rtc/dcep.h"

#include <gtest/gtest.h>

namespace corvane::rtc {
namespace {

// Writes a message out byte by byte from a list of ints; each value must fit in one byte.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(std::byte(v));
  return out;
}

TEST(Dcep, OpenRoundTripsForEveryChannelKind) {
  struct Case {
    bool ordered;
    std::optional<std::uint16_t> rexmit, lifetime;
    std::uint8_t type;
  };
  // The second byte is the channel type. 0x80 is added when the channel is unordered, and the low
  // bits pick reliable (0), retransmit-limited (1) or lifetime-limited (2). A retransmit limit of
  // 0 still counts as a limit, so it gives 0x81, not 0x80.
  for (auto c : {Case{true, {}, {}, 0x00}, Case{false, {}, {}, 0x80}, Case{true, 3, {}, 0x01},
                 Case{false, 0, {}, 0x81}, Case{true, {}, 150, 0x02}, Case{false, {}, 150, 0x82}}) {
    auto encoded = encode_dcep_open(make_dcep_open("label ü", "raw", c.ordered, c.rexmit, c.lifetime));
    ASSERT_EQ(std::to_integer<int>(encoded[1]), c.type);
    auto parsed = parse_dcep_open(encoded);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed.value().label, "label ü");
    EXPECT_EQ(parsed.value().protocol, "raw");
    EXPECT_EQ(parsed.value().ordered(), c.ordered);
    EXPECT_EQ(parsed.value().max_retransmits(), c.rexmit);
    EXPECT_EQ(parsed.value().max_packet_life_time(), c.lifetime);
  }
}

TEST(Dcep, ParsesAnOpenAsBrowsersSendIt) {
  // Unordered, maxRetransmits 0, priority 256, label "chat", no protocol.
  auto message = bytes({0x03, 0x81, 0x01, 0x00, 0, 0, 0, 0, 0, 4, 0, 0, 'c', 'h', 'a', 't'});
  // The 12-byte header reads as type 0x03, channel type 0x81, priority 0x01 0x00 = 256, a
  // four-byte reliability value of 0, label length 4 and protocol length 0, followed by the four
  // label bytes.
  auto parsed = parse_dcep_open(message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().label, "chat");
  EXPECT_EQ(parsed.value().protocol, "");
  EXPECT_EQ(parsed.value().priority, 256);
  EXPECT_FALSE(parsed.value().ordered());
  EXPECT_EQ(parsed.value().max_retransmits(), 0);
  EXPECT_EQ(dcep_message_type(message), DcepMessageType::Open);
}

TEST(Dcep, RefusesMalformedOpens) {
  struct Case {
    const char* what;
    std::vector<std::byte> message;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"header cut short", bytes({0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"not an open", bytes({0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"unknown channel type", bytes({0x03, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"label longer than the message", bytes({0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 'a', 'b'})},
      {"protocol longer than the message", bytes({0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 'a'})},
      {"trailing bytes", bytes({0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'a', 'b'})},
  };
  // Each case is one step off a valid open: 11 header bytes instead of 12, type 0x02, channel type
  // 0x03, a label length of 5 with two bytes left, a protocol length of 0xffff, and one byte past
  // label and protocol.
  for (const auto& c : cases) EXPECT_FALSE(parse_dcep_open(c.message)) << c.what;
}

TEST(Dcep, AckAndUnknownTypes) {
  EXPECT_EQ(encode_dcep_ack(), bytes({0x02}));
  EXPECT_EQ(dcep_message_type(bytes({0x02})), DcepMessageType::Ack);
  // Type 0x04 and an empty message both give no type, rather than an error or a default.
  EXPECT_EQ(dcep_message_type(bytes({0x04})), std::nullopt);
  EXPECT_EQ(dcep_message_type({}), std::nullopt);
}

TEST(Dcep, ReliabilityParameterAboveSixteenBitsSaturates) {
  // The four reliability bytes 00 01 00 00 read as 65536, one more than 16 bits hold, so
  // max_retransmits() reports 0xffff instead of wrapping to 0.
  auto message = bytes({0x03, 0x01, 0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0});
  auto parsed = parse_dcep_open(message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().max_retransmits(), 0xffff);
}

}  // namespace
}  // namespace corvane::rtc
