/*
 * Checks base64_encode and base64_decode_strict on the standard vectors in both directions, on
 * round trips that cover every byte value, and on the exact error text for each kind of malformed
 * input that strict decoding refuses.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// Copies the decoded bytes into a string so they compare directly with the plain text.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},  // the two characters that differ from the URL-safe alphabet
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    auto decoded = base64_decode_strict(encoded);
    // Stops before value() is read from a failed decode.
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error().message;
    EXPECT_EQ(as_text(decoded.value()), plain);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> bytes;
  // Bytes count down from 255 to 0, so every value appears once.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
  // Lengths 250, 251 and 252 leave remainders 1, 2 and 0 modulo 3, so each form of final group and
  // padding is round-tripped.
  for (std::size_t length = 250; length <= 256; ++length) {
    std::span<const std::uint8_t> part(bytes.data(), length);
    auto decoded = base64_decode_strict(base64_encode(part));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), std::vector<std::uint8_t>(part.begin(), part.end()));
  }
}

TEST(Base64, StrictDecodingRefusesWithExactTexts) {
  // Byte values are decimal and offsets count from 0. Spaces and line breaks are refused, not
  // skipped. A short final group without padding fails as invalid padding, and unused low bits set
  // in the last symbol report that symbol and its offset.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AAAA BBB", "Invalid byte 32, offset 4."},
      {"AAAA\r\n", "Invalid byte 13, offset 4."},
      {"Zm9-", "Invalid byte 45, offset 3."},  // URL-safe alphabet
      {"Zm9_", "Invalid byte 95, offset 3."},
      {"Zg==Zg==", "Invalid byte 61, offset 2."},  // data after padding
      {"Z===", "Invalid byte 61, offset 1."},      // padding in the second place
      {"Zm9=====", "Invalid byte 61, offset 3."},  // padding running into a new group
      {"Zm9vZ", "Encoded text cannot have a 6-bit remainder."},
      {"Zm9vZ===", "Invalid byte 61, offset 5."},
      {"Zg", "Invalid padding"},  // padding is required
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmB=", "Invalid last symbol 66, offset 6."},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = base64_decode_strict(text);
    // Stops before error() is read on a text that decoded.
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().message, message) << text;
  }
}

}  // namespace
}  // namespace corvane
