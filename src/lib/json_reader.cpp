/*
 * Implements the pull reader. A cursor index_ walks the text, and peek_token skips blanks to
 * expose the next byte. The read and skip methods consume values and return errors that carry a
 * line and column derived from the cursor. invalid_type consumes the offending scalar so its
 * wording can name it. skip_container recurses through skip_value_at_depth, with enter and leave
 * keeping the nesting count that callers share. position_of rescans the text from the start, but
 * only when an error is built.
 */
#include "lib/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "support/hex.h"
#include "support/utf8.h"

namespace corvane::json {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Shortest text that reads back as the same double, never in exponent form, with ".0" added to
// a whole number.
std::string float_text(double value) {
  // The largest finite double has 309 integer digits and the smallest subnormal about 324 fraction
  // digits, so 400 bytes hold any fixed form; e.g. 1e21 gives "1000000000000000000000.0" and 0.1
  // gives "0.1".
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("?");
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

Reader::Position Reader::position_of(std::size_t index) const {
  Position position{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = index - line_start;
  return position;
}

Error Reader::error_at(std::size_t index, std::string_view message) const {
  const Position position = position_of(index);
  std::string text(message);
  text += " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
  return Error{std::move(text)};
}

Error Reader::error(std::string_view message) const { return error_at(index_, message); }

Error Reader::peek_error(std::string_view message) const {
  // Adding one counts the peeked byte as read; at the end of text index_ already equals the size,
  // so the column stops at the last byte.
  return error_at(index_ < text_.size() ? index_ + 1 : text_.size(), message);
}

std::optional<char> Reader::peek_token() {
  while (index_ < text_.size() && is_blank(text_[index_])) ++index_;
  if (index_ == text_.size()) return std::nullopt;
  return text_[index_];
}

Result<void> Reader::enter() {
  // Checked before incrementing, so 128 nested levels pass and the 129th bracket fails, its
  // position counting that bracket.
  if (depth_ >= kMaxDepth) return peek_error("recursion limit exceeded");
  ++depth_;
  return {};
}

Result<std::string> Reader::read_string() {
  ++index_;  // the opening quote
  std::string out;
  while (true) {
    if (index_ == text_.size()) return error("EOF while parsing a string");
    const char c = text_[index_];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      ++index_;
      return out;
    }
    if (c == '\\') {
      ++index_;
      if (index_ == text_.size()) return error("EOF while parsing a string");
      // The escape letter is consumed before the switch, so an "invalid escape" error's column
      // points at that letter.
      const char escape = text_[index_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto read_hex4 = [this]() -> Result<std::uint32_t> {
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i) {
              if (index_ == text_.size()) return error("EOF while parsing a string");
              const int digit = hex_digit_value(text_[index_++]);
              if (digit < 0) return error("invalid escape");
              value = value * 16 + static_cast<std::uint32_t>(digit);
            }
            return value;
          };
          auto first = read_hex4();
          if (!first) return first.error();
          std::uint32_t code_point = first.value();
          if (code_point >= 0xDC00 && code_point <= 0xDFFF)
            return error("lone trailing surrogate in hex escape");
          if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (index_ == text_.size()) return error("EOF while parsing a string");
            if (text_[index_] != '\\') return peek_error("unexpected end of hex escape");
            ++index_;
            if (index_ == text_.size()) return error("EOF while parsing a string");
            if (text_[index_] != 'u') return peek_error("unexpected end of hex escape");
            ++index_;
            auto second = read_hex4();
            if (!second) return second.error();
            if (second.value() < 0xDC00 || second.value() > 0xDFFF)
              return error("lone leading surrogate in hex escape");
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (second.value() - 0xDC00);
          }
          append_utf8(out, code_point);
          break;
        }
        default:
          return error("invalid escape");
      }
      continue;
    }
    if (byte < 0x20) {
      // The cursor moves past the control byte first, so the error's column names it.
      ++index_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (byte >= 0x80) {
      // A multi-byte sequence is copied through unchanged once its length is known; a length of
      // zero marks invalid UTF-8, and the error counts the sequence's first byte.
      const std::size_t length = utf8_sequence_length(text_, index_);
      if (length == 0) return peek_error("invalid unicode code point");
      out.append(text_.substr(index_, length));
      index_ += length;
      continue;
    }
    out += c;
    ++index_;
  }
}

Result<std::string> Reader::read_string_value() {
  if (peek_token() == '"') return read_string();
  return invalid_type("a string");
}

Result<void> Reader::read_null_value(std::string_view expected) {
  if (peek_token() == 'n') return read_ident("null");
  return invalid_type(expected);
}

Result<void> Reader::read_ident(std::string_view word) {
  ++index_;  // the first letter, already peeked
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (index_ == text_.size()) return error("EOF while parsing a value");
    if (text_[index_++] != word[i]) return error("expected ident");
  }
  return {};
}

// Checks the JSON number grammar byte by byte (no leading zeros, digits required after '.' and
// after the exponent sign) before any conversion, so a syntax error is found whatever the number's
// range.
Result<std::string> Reader::read_number(bool describe) {
  const std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  auto at_end = [this] { return index_ == text_.size(); };
  if (at_end()) return error("EOF while parsing a value");
  if (text_[index_] == '0') {
    ++index_;
    // A leading zero must stand alone: "01" is refused at the '1'.
    if (!at_end() && is_digit(text_[index_])) return peek_error("invalid number");
  } else if (is_digit(text_[index_])) {
    while (!at_end() && is_digit(text_[index_])) ++index_;
  } else {
    return peek_error("invalid number");
  }
  const std::size_t integer_end = index_;
  bool is_integer = true;
  long long exponent = 0;
  if (!at_end() && text_[index_] == '.') {
    is_integer = false;
    ++index_;
    if (at_end()) return error("EOF while parsing a value");
    if (!is_digit(text_[index_])) return peek_error("invalid number");
    while (!at_end() && is_digit(text_[index_])) ++index_;
  }
  if (!at_end() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_integer = false;
    ++index_;
    bool negative_exponent = false;
    if (!at_end() && (text_[index_] == '+' || text_[index_] == '-')) {
      negative_exponent = text_[index_] == '-';
      ++index_;
    }
    if (at_end()) return error("EOF while parsing a value");
    if (!is_digit(text_[index_])) return peek_error("invalid number");
    while (!at_end() && is_digit(text_[index_])) {
      // The exponent stops growing near one billion so a huge exponent cannot overflow; it only
      // feeds the magnitude test below.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[index_] - '0');
      ++index_;
    }
    if (negative_exponent) exponent = -exponent;
  }
  // Skipping needs only the syntax check, so skipped numbers are never range-checked.
  if (!describe) return std::string();
  const std::string_view number = text_.substr(start, index_ - start);
  const char* first = number.data();
  const char* last = number.data() + number.size();

  if (is_integer) {
    // Negative integers go to int64 and others to uint64, so -9223372036854775808 and
    // 18446744073709551615 stay integers, while one step further falls through to floating point.
    if (negative) {
      std::int64_t value;
      if (std::from_chars(first, last, value).ec == std::errc())
        return "integer `" + std::to_string(value) + "`";
    } else {
      std::uint64_t value;
      if (std::from_chars(first, last, value).ec == std::errc())
        return "integer `" + std::to_string(value) + "`";
    }
    // Integers beyond 64 bits are read as floating point, like any other number.
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow (an error) from underflow (zero) by the decimal magnitude of the number.
    const std::string_view digits = text_.substr(negative ? start + 1 : start,
                                                 integer_end - (negative ? start + 1 : start));
    // Magnitude is the integer digit count plus the exponent, or for a zero integer part the
    // exponent minus the fraction's leading zeros. E.g. "1e400" gives 1 + 400 = 401 > 0, an error;
    // "12e-400" gives 2 - 400, so it reads as zero; "0.001e-400" gives -400 - 2 = -402, also zero.
    long long magnitude = exponent;
    if (digits != "0") {
      magnitude += static_cast<long long>(digits.size());
    } else {
      const std::size_t fraction = integer_end + 1;
      std::size_t zeros = 0;
      while (fraction + zeros < text_.size() && text_[fraction + zeros] == '0') ++zeros;
      magnitude -= static_cast<long long>(zeros);
    }
    if (magnitude > 0) return error("number out of range");
    // Underflow keeps the sign, so "-1e-400" is described as floating point `-0.0`.
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return error("invalid number");
  }
  return "floating point `" + float_text(value) + "`";
}

Error Reader::invalid_type(std::string_view expected) {
  // Each scalar case consumes the value, so a syntax error inside it wins over the type error and
  // the type error sits after the value; for '[' and '{' nothing is consumed, so the error sits
  // before the bracket.
  const std::optional<char> next = peek_token();
  std::string found;
  if (!next) return peek_error("EOF while parsing a value");
  switch (*next) {
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    case '"': {
      auto text = read_string();
      if (!text) return text.error();
      found = "string " + debug_quoted(text.value());
      break;
    }
    case 't':
    case 'f': {
      const std::string_view word = *next == 't' ? "true" : "false";
      if (auto ident = read_ident(word); !ident) return ident.error();
      found = "boolean `" + std::string(word) + "`";
      break;
    }
    case 'n':
      if (auto ident = read_ident("null"); !ident) return ident.error();
      found = "null";
      break;
    default:
      if (*next == '-' || is_digit(*next)) {
        auto number = read_number(true);
        if (!number) return number.error();
        found = std::move(number.value());
      } else {
        return peek_error("expected value");
      }
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

Result<void> Reader::skip_value() { return skip_value_at_depth(); }

// Scalars are consumed here directly. Containers go through skip_container, which calls back here
// for each element, so enter bounds the recursion.
Result<void> Reader::skip_value_at_depth() {
  const std::optional<char> next = peek_token();
  if (!next) return peek_error("EOF while parsing a value");
  switch (*next) {
    case '"': {
      auto text = read_string();
      if (!text) return text.error();
      return {};
    }
    case 't': return read_ident("true");
    case 'f': return read_ident("false");
    case 'n': return read_ident("null");
    case '[': return skip_container(']');
    case '{': return skip_container('}');
    default:
      if (*next == '-' || is_digit(*next)) {
        auto number = read_number(false);
        if (!number) return number.error();
        return {};
      }
      return peek_error("expected value");
  }
}

Result<void> Reader::skip_container(char close) {
  const bool object = close == '}';
  const std::string_view eof = object ? "EOF while parsing an object" : "EOF while parsing a list";
  // Entered before the opening bracket is consumed, so a refused level reports that bracket
  // through peek_error.
  if (auto entered = enter(); !entered) return entered;
  ++index_;
  for (bool first = true;; first = false) {
    auto c = peek_token();
    if (!c) return peek_error(eof);
    if (*c == close) break;
    if (!first) {
      if (*c != ',') return peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++index_;
      c = peek_token();
      if (!c) return peek_error("EOF while parsing a value");
      if (*c == close) return peek_error("trailing comma");
    }
    if (object) {
      if (*c != '"') return peek_error("key must be a string");
      if (auto key = read_string(); !key) return key.error();
      c = peek_token();
      if (!c) return peek_error(eof);
      if (*c != ':') return peek_error("expected `:`");
      ++index_;
    }
    if (auto item = skip_value_at_depth(); !item) return item;
  }
  ++index_;
  leave();
  return {};
}

Result<void> Reader::expect_end() {
  // peek_token has already skipped blanks, so only a non-blank byte after the value fails, and its
  // column counts that byte.
  if (peek_token()) return peek_error("trailing characters");
  return {};
}

}  // namespace corvane::json
