/*
 * Turns bytes into lower-case hexadecimal text and decodes text of either case back, naming the
 * first bad character by position and in a readable form. hex_digit_value serves the decoder;
 * describe_character only shapes error text.
 */
#include "support/hex.h"

namespace corvane {

int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// The offending character as a reader would recognise it: printable ASCII as itself, anything
// else (control bytes, bytes of a non-ASCII character) as an escaped byte value.
std::string describe_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) {
    // A quote or backslash is escaped so the quoting stays unambiguous: a quote shows as '\''.
    if (c == '\'' || c == '\\') return std::string("'\\") + c + "'";
    return std::string("'") + c + "'";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Bytes outside printable ASCII show as two lower-case hex digits, such as byte 10 as '\x0a'.
  std::string text = "'\\x";
  text += kHex[byte >> 4];
  text += kHex[byte & 0xF];
  text += '\'';
  return text;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // Length is checked before any digit, so "zz9" reports the odd count, not the 'z'.
  if (text.size() % 2 != 0) return Error{"Odd number of digits"};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    if (high < 0)
      return Error{"Invalid character " + describe_character(text[i]) + " at position " +
                   std::to_string(i)};
    const int low = hex_digit_value(text[i + 1]);
    if (low < 0)
      return Error{"Invalid character " + describe_character(text[i + 1]) + " at position " +
                   std::to_string(i + 1)};
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace corvane
