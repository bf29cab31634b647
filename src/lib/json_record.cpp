/*
 * Implements the record reader. read_record peeks the opening byte, enters one depth level and
 * dispatches to the array or the object form. Each form calls the Field readers in turn on the
 * same Reader, so positions and the depth count carry through. read_record_text wraps this for a
 * whole text and then requires that only blanks remain.
 */
#include "lib/json_record.h"

#include <string>
#include <vector>

namespace corvane::json {

namespace {

Result<void> read_array_form(Reader& reader, std::string_view record,
                             std::span<const Field> fields) {
  reader.advance();  // '['
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto next = reader.peek_token();
    if (!next) return reader.peek_error("EOF while parsing a list");
    if (*next == ']') {
      // Too few elements: the count read so far is reported and the error sits before the ']'.
      // E.g. one value for two fields gives "invalid length 1, expected … with 2 elements".
      return reader.error("invalid length " + std::to_string(i) + ", expected " +
                          std::string(record) + " with " + std::to_string(fields.size()) +
                          " elements");
    }
    if (i > 0) {
      if (*next != ',') return reader.peek_error("expected `,` or `]`");
      reader.advance();
      next = reader.peek_token();
      if (!next) return reader.peek_error("EOF while parsing a value");
      if (*next == ']') return reader.peek_error("trailing comma");
    }
    if (auto value = fields[i].read(reader); !value) return value;
  }
  // More elements than members.
  auto next = reader.peek_token();
  if (!next) return reader.peek_error("EOF while parsing a list");
  if (*next == ']') {
    reader.advance();
    return {};
  }
  // A comma followed by ']' is reported as a trailing comma. Any further element, after a comma or
  // not, gives "trailing characters" at its first byte.
  if (*next == ',') {
    reader.advance();
    if (reader.peek_token() == ']') return reader.peek_error("trailing comma");
  }
  return reader.peek_error("trailing characters");
}

Result<void> read_object_form(Reader& reader, std::span<const Field> fields) {
  reader.advance();  // '{'
  std::vector<bool> seen(fields.size(), false);
  bool first = true;
  while (true) {
    auto next = reader.peek_token();
    if (!next) return reader.peek_error("EOF while parsing an object");
    if (*next == '}') break;
    if (!first) {
      if (*next != ',') return reader.peek_error("expected `,` or `}`");
      reader.advance();
      next = reader.peek_token();
      if (!next) return reader.peek_error("EOF while parsing a value");
      if (*next == '}') return reader.peek_error("trailing comma");
    }
    first = false;
    if (*next != '"') return reader.peek_error("key must be a string");
    auto key = reader.read_string();
    if (!key) return key.error();

    // fields.size() stands for an unknown member, which is skipped even when repeated. A named
    // member seen twice fails at the end of its key, before its value is read.
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == key.value()) index = i;
    if (index < fields.size() && seen[index])
      return reader.error("duplicate field `" + key.value() + "`");

    next = reader.peek_token();
    if (!next) return reader.peek_error("EOF while parsing an object");
    if (*next != ':') return reader.peek_error("expected `:`");
    reader.advance();

    if (index < fields.size()) {
      seen[index] = true;
      if (auto value = fields[index].read(reader); !value) return value;
    } else if (auto skipped = reader.skip_value(); !skipped) {
      return skipped;
    }
  }
  // Checked only after the closing brace is peeked, so a skipped member never hides a missing one.
  // The error names the first missing field in declaration order.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i]) return reader.error("missing field `" + std::string(fields[i].name) + "`");
  reader.advance();  // '}'
  return {};
}

}  // namespace

std::function<Result<void>(Reader&)> string_into(std::string& target) {
  // The lambda keeps a reference to target, so the string must outlive every call of the returned
  // reader. On failure target is left unchanged.
  return [&target](Reader& reader) -> Result<void> {
    auto value = reader.read_string_value();
    if (!value) return value.error();
    target = std::move(value.value());
    return {};
  };
}

Result<void> read_record(Reader& reader, std::string_view record, std::span<const Field> fields) {
  const auto next = reader.peek_token();
  if (!next) return reader.peek_error("EOF while parsing a value");
  if (*next != '[' && *next != '{') return reader.invalid_type(record);
  // enter counts the record's own level against kMaxDepth, and leave runs whichever form returned.
  if (auto entered = reader.enter(); !entered) return entered;
  auto result = *next == '[' ? read_array_form(reader, record, fields)
                             : read_object_form(reader, fields);
  reader.leave();
  return result;
}

Result<void> read_record_text(std::string_view text, std::string_view record,
                              std::span<const Field> fields) {
  Reader reader(text);
  if (auto value = read_record(reader, record, fields); !value) return value;
  return reader.expect_end();
}

}  // namespace corvane::json
