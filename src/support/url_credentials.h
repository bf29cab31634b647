#pragma once
// Keeps credentials written into a URL ("turn:user:pass@host", "wss://user:pass@host/") out of
// every text the tool shows.
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kRedactedUserInfo = "*****";

// The text with the user-info part of every URL in it replaced by kRedactedUserInfo. A URL is
// a run of text without blanks or quotes that starts with a scheme and a colon; its user-info
// ends at the last '@' before the end of its authority. Text without a URL comes back as is.
std::string redact_url_credentials(std::string_view text);

}  // namespace corvane
