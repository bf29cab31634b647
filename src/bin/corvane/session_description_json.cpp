/*
 * Converts a session description to and from a JSON object with "type" and "sdp" members. Writing
 * emits the type as its string name. Reading goes through json::read_record_text with one handler
 * per field. The type handler accepts either a bare word such as "offer" or a one-member object
 * such as {"offer": null}; an unknown word yields an error that lists the accepted variants.
 */
#include "bin/corvane/session_description_json.h"

#include <utility>

#include "lib/json_record.h"
#include "lib/json_writer.h"

namespace corvane {

namespace {

constexpr std::string_view kTypeName = "enum SdpType";

Error unknown_variant(const json::Reader& reader, std::string_view word) {
  return reader.error("unknown variant `" + std::string(word) +
                      "`, expected one of `Unspecified`, `offer`, `pranswer`, `answer`, "
                      "`rollback`");
}

Result<rtc::SdpType> type_of(const json::Reader& reader, const std::string& word) {
  if (auto type = rtc::sdp_type_from_string(word)) return *type;
  return unknown_variant(reader, word);
}

// The type as a word, or as an object whose only member is named by the word and is null.
Result<rtc::SdpType> read_type(json::Reader& reader) {
  // Only the next token is peeked here; the string and object branches below consume it.
  const auto next = reader.peek_token();
  if (!next) return reader.peek_error("EOF while parsing a value");
  if (*next == '"') {
    auto word = reader.read_string();
    if (!word) return word.error();
    return type_of(reader, word.value());
  }
  // Any token other than a string or an object is reported as an invalid type named "enum
  // SdpType".
  if (*next != '{') return reader.invalid_type(kTypeName);

  // Tracing {"answer": null}: enter, step past '{', read "answer", require ':', read null, require
  // '}', step past it and leave, returning answer.
  if (auto entered = reader.enter(); !entered) return entered.error();
  reader.advance();
  auto c = reader.peek_token();
  if (!c) return reader.peek_error("EOF while parsing an object");
  // An empty object names no type and is rejected.
  if (*c == '}') return reader.peek_error("expected one member naming the type");
  if (*c != '"') return reader.peek_error("key must be a string");
  auto word = reader.read_string();
  if (!word) return word.error();
  auto type = type_of(reader, word.value());
  // An unknown word fails here, before the ':' is checked.
  if (!type) return type;
  c = reader.peek_token();
  if (!c) return reader.peek_error("EOF while parsing an object");
  if (*c != ':') return reader.peek_error("expected `:`");
  reader.advance();
  if (auto unit = reader.read_null_value("null"); !unit) return unit.error();
  c = reader.peek_token();
  if (!c) return reader.peek_error("EOF while parsing an object");
  // A second member fails here, since exactly one is allowed.
  if (*c != '}') return reader.peek_error("expected `}`");
  reader.advance();
  reader.leave();
  return type;
}

}  // namespace

std::string description_to_json(const rtc::SessionDescription& description) {
  return json::write_string_object(
      {{"type", rtc::to_string(description.type)}, {"sdp", description.sdp}});
}

Result<rtc::SessionDescription> description_from_json(std::string_view text) {
  rtc::SessionDescription description;
  // Each handler writes straight into description, which is returned only when the whole record
  // reads without error.
  const json::Field fields[] = {
      {"type",
       [&description](json::Reader& reader) -> Result<void> {
         auto type = read_type(reader);
         if (!type) return type.error();
         description.type = type.value();
         return {};
       }},
      {"sdp", json::string_into(description.sdp)},
  };
  if (auto read = json::read_record_text(text, "struct SessionDescription", fields); !read)
    return read.error();
  return description;
}

}  // namespace corvane
