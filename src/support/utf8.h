#pragma once
// UTF-8 checks for text that comes from outside: files, arguments, environment variables.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The offset of the first byte that does not start a well-formed sequence, or nothing.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) noexcept;

// The length (1 to 4) of the well-formed sequence starting at `pos` (< bytes.size()), or 0.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) noexcept;

// The bytes as readable text: valid UTF-8 sequences as they are, every other byte as \xNN,
// backslashes and double quotes escaped, the whole in double quotes.
std::string quote_bytes(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, std::uint32_t code_point);

// Text in double quotes with quotes, backslashes and control characters escaped (\n, \u{1b}),
// the way error messages show a value that was found.
std::string debug_quoted(std::string_view text);

}  // namespace corvane
