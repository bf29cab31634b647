/*
 * Maps SdpType to and from its word by position in kWords, so the enum values must follow the
 * table's order. Matching is exact and case-sensitive: "Offer" yields nullopt.
 */
#include "rtc/session_description.h"

#include <array>

namespace corvane::rtc {

namespace {
constexpr std::array<std::string_view, 5> kWords = {"Unspecified", "offer", "pranswer", "answer",
                                                    "rollback"};
}

std::string_view to_string(SdpType type) { return kWords[static_cast<std::size_t>(type)]; }

std::optional<SdpType> sdp_type_from_string(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i)
    if (kWords[i] == word) return static_cast<SdpType>(i);
  return std::nullopt;
}

}  // namespace corvane::rtc
