#pragma once
// Hexadecimal text of bytes: lower-case when written, strict when read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvane {

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hex_digit_value(char c) noexcept;

// Two lower-case digits a byte, high half first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Digits of either case, decoded in pairs from the left. Errors:
//   "Odd number of digits" for an odd length (nothing else is looked at);
//   "Invalid character 'g' at position 5" for the first non-digit, counted from 0.
// An empty text gives no bytes.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace corvane
