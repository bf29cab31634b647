#pragma once
// Reading a record of named members from JSON, the same way for every signalling record: an
// object whose members may come in any order (each named one exactly once, others skipped
// whatever they hold), or an array of exactly the members' values in declaration order.
#include <functional>
#include <span>
#include <string_view>

#include "lib/json_reader.h"
#include "support/result.h"

namespace corvane::json {

struct Field {
  std::string_view name;
  // Reads the member's value; the reader stands before it (blanks not yet skipped).
  std::function<Result<void>(Reader&)> read;
};

// A field reader that stores the member's JSON string value in `target`.
std::function<Result<void>(Reader&)> string_into(std::string& target);

// Reads one record value at the reader's cursor. `record` names it in errors, e.g.
// "struct TimedMessage".
Result<void> read_record(Reader& reader, std::string_view record, std::span<const Field> fields);

// Reads a whole text that holds one record value and nothing but blanks after it.
Result<void> read_record_text(std::string_view text, std::string_view record,
                              std::span<const Field> fields);

}  // namespace corvane::json
