#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding). The decoder is strict and its error texts
// are shown to the operator as they stand.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvane {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view text);

// Accepts only the standard alphabet with canonical padding and zero unused bits. Errors:
// "Invalid byte B, offset N.", "Encoded text cannot have a 6-bit remainder.",
// "Invalid last symbol B, offset N.", "Invalid padding" (B in decimal, N counted from 0).
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace corvane
