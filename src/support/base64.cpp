/*
 * Converts bytes to padded base64 text and back. The decoder accepts only canonical input.
 * Encoding packs each three bytes into a 24-bit group and emits four 6-bit symbols, padding a
 * short tail; the text overload reads the characters as bytes and reuses it. Decoding first checks
 * the characters and where padding sits, then the length, then the unused low bits, and only then
 * builds output, using a reverse table of the alphabet built at compile time.
 */
#include "support/base64.h"

#include <array>

namespace corvane {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xff;

// Maps each of the 256 byte values to its 6-bit index in the alphabet, or to kInvalid for any
// other byte, '=' included.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto kDecodeTable = make_decode_table();

Error invalid_byte(std::size_t offset, unsigned char byte) {
  return Error{"Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + "."};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four symbols per started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8 characters,
  // the exact final length.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                          bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  std::size_t left = bytes.size() - i;
  // One leftover byte is 8 bits, so two symbols carry it (the second with 4 zero bits) and two
  // pads complete the group.
  if (left == 1) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    // Two leftover bytes are 16 bits: three symbols, the last with 2 zero bits, and one pad.
    std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kPad;
  }
  return out;
}

std::string base64_encode(std::string_view text) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  // One pass for the characters and the place of the padding, then the length rules, then the
  // unused bits; the first rule broken decides the error.
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == kPad) {
      // Padding may only fill the third and fourth places of a group.
      if (i % 4 < 2) return invalid_byte(padding > 0 ? first_pad : i, byte);
      if (padding == 0) first_pad = i;
      ++padding;
      continue;
    }
    // A byte outside the alphabet reports its own offset, even after padding began, because this
    // test comes before the one for data after padding.
    if (kDecodeTable[byte] == kInvalid) return invalid_byte(i, byte);
    // Data after padding.
    if (padding > 0) return invalid_byte(first_pad, kPad);
  }

  std::size_t data_length = text.size() - padding;
  // One symbol left over holds 6 bits, too few for a byte: "AAAAA" gives 5 % 4 = 1. This is tested
  // before the padding rule, so it wins.
  if (data_length % 4 == 1) return Error{"Encoded text cannot have a 6-bit remainder."};
  // A remainder of 2 or 3 symbols still needs the full padded length: "AA" and "AA=" both fail
  // here, "AA==" passes.
  if (text.size() % 4 != 0) return Error{"Invalid padding"};

  std::size_t tail = data_length % 4;
  if (tail != 0) {
    std::size_t last = data_length - 1;
    auto symbol = static_cast<unsigned char>(text[last]);
    // Two tail symbols give 12 bits, of which 8 make a byte, so the last symbol's low 4 bits must
    // be zero; three give 18 bits with 2 unused.
    std::uint8_t unused_mask = tail == 2 ? 0x0f : 0x03;
    if ((kDecodeTable[symbol] & unused_mask) != 0)
      return Error{"Invalid last symbol " + std::to_string(symbol) + ", offset " +
                   std::to_string(last) + "."};
  }

  std::vector<std::uint8_t> out;
  // The extra 2 leave room for the one or two bytes of a partial last group.
  out.reserve(data_length / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    // Older bits that shift out of the 32-bit accumulator have already been emitted; after each
    // byte fewer than 8 bits remain pending.
    accumulator = (accumulator << 6) | kDecodeTable[static_cast<unsigned char>(text[i])];
    bits += 6;
    // A final remainder under 8 bits is the unused part already checked to be zero, and it is
    // dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace corvane
