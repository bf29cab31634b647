#pragma once
// An offer or an answer as the stack takes and gives it: the type word and the SDP text.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::rtc {

enum class SdpType { Unspecified, Offer, Pranswer, Answer, Rollback };

// "Unspecified", "offer", "pranswer", "answer", "rollback".
std::string_view to_string(SdpType type);
std::optional<SdpType> sdp_type_from_string(std::string_view word);

struct SessionDescription {
  SdpType type = SdpType::Unspecified;
  std::string sdp;  // lines end in CR LF
};

}  // namespace corvane::rtc
