#include "support/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

TEST(Hex, EncodesLowerCaseHighHalfFirst) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");
  EXPECT_EQ(hex_encode({}), "");
}

TEST(Hex, DecodesStrictly) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"", true, {}, ""},
      {"000fA5fF", true, {0x00, 0x0f, 0xa5, 0xff}, ""},
      {"abc", false, {}, "Odd number of digits"},
      {"zzz", false, {}, "Odd number of digits"},  // length is checked before characters
      {"0g", false, {}, "Invalid character 'g' at position 1"},
      {"g0zz", false, {}, "Invalid character 'g' at position 0"},
      {"01234g", false, {}, "Invalid character 'g' at position 5"},
      {"00 1", false, {}, "Invalid character ' ' at position 2"},
      {"0\xc3\xa9" "0", false, {}, "Invalid character '\\xc3' at position 1"},
      {std::string("0\0", 2), false, {}, "Invalid character '\\x00' at position 1"},
  };
  for (const auto& c : cases) {
    auto decoded = hex_decode(c.text);
    ASSERT_EQ(decoded.ok(), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(decoded.value(), c.bytes) << c.text;
    else
      EXPECT_EQ(decoded.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvane
