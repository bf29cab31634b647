#pragma once
// The one JSON writer of the system: compact text, strings escaped by a fixed table so that a
// signed text is reproducible byte for byte.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::json {

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx
// (lower-case hex); everything else, "/" and non-ASCII included, as it is.
void append_string(std::string& out, std::string_view text);

// {"name":"value",...} with no blanks, members in the order given.
std::string write_string_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members);

}  // namespace corvane::json
