#pragma once
// The JSON text of a session description, as it travels inside an EncodedDescription.
#include <string>
#include <string_view>

#include "rtc/session_description.h"
#include "support/result.h"

namespace corvane {

// {"type":"answer","sdp":"..."}, compact.
std::string description_to_json(const rtc::SessionDescription& description);

// Object (members in any order, others skipped) or [type, sdp] array. The type is one of the
// five words, as a string or as an object {"offer":null} with that one member. Errors read
// "<reader error> at line L column C".
Result<rtc::SessionDescription> description_from_json(std::string_view text);

}  // namespace corvane
