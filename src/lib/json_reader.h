#pragma once
// A strict pull reader for the small JSON records of the signalling path.
//
// Hand-written because the records' errors are part of the behaviour: each error names what went
// wrong and where the reader stopped, and a record must see duplicate members and the order of
// its members, which the packaged JSON library's event interface does not report with positions.
//
// Positions: lines count from 1; the column is the number of bytes read on the current line, so
// it is the 1-based column of the last byte read, or 0 before the first byte of a line. An error
// found on a byte the reader has only looked at ("peeked") counts that byte as read. Every error
// reads "<message> at line L column C".
//
// Wording of what was found where another kind of value was expected (serde-like):
//   integer `5`, integer `-3`        a number without fraction or exponent that fits 64 bits
//   floating point `1.5`             any other number, shortest form, ".0" added when whole
//   boolean `true`, boolean `false`
//   string "x"                       the decoded text, quoted and escaped as a debugger shows it
//   null, sequence, map
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace corvane::json {

// Nesting allowed in one text, the record itself included; deeper values are refused
// ("recursion limit exceeded") so that skipped members cannot exhaust the stack.
inline constexpr int kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips blanks, tabs, line feeds and carriage returns; returns the next byte without reading
  // it, or nothing at the end of the text.
  std::optional<char> peek_token();
  // Reads the byte that peek_token() returned.
  void advance() { ++index_; }

  // An error at the last byte read, and one at the byte just peeked (the end of text counts as
  // read when nothing is left).
  Error error(std::string_view message) const;
  Error peek_error(std::string_view message) const;

  // Reads a JSON string; the cursor must stand on its opening quote. Escapes are decoded and the
  // raw text must be valid UTF-8.
  Result<std::string> read_string();

  // Reads a string value after optional blanks; any other value gives
  // "invalid type: <found>, expected a string".
  Result<std::string> read_string_value();

  // Reads `null` after optional blanks; any other value gives
  // "invalid type: <found>, expected <expected>".
  Result<void> read_null_value(std::string_view expected);

  // Reads and discards one value of any kind, nested at most to the depth limit.
  Result<void> skip_value();

  // The "invalid type: <found>, expected <expected>" error for the value at the cursor (after
  // blanks). Scalars are read to describe them; arrays and objects are only peeked. Text that
  // starts no value gives the matching syntax error instead.
  Error invalid_type(std::string_view expected);

  // Succeeds when only blanks are left; otherwise "trailing characters".
  Result<void> expect_end();

  // Depth bookkeeping for every array or object entered, the caller's own included.
  Result<void> enter();
  void leave() { --depth_; }

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;
  Error error_at(std::size_t index, std::string_view message) const;

  // Reads a literal such as "true" whose first byte has been peeked.
  Result<void> read_ident(std::string_view word);
  // Reads a number whose first byte has been peeked; returns its found-wording when asked to
  // describe it (only then is its value, and so its range, looked at).
  Result<std::string> read_number(bool describe);
  Result<void> skip_value_at_depth();
  // Skips an array (`close` is ']') or an object ('}') whose opening bracket has been peeked.
  Result<void> skip_container(char close);

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

}  // namespace corvane::json
