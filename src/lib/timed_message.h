#pragma once
// A signalling payload stamped with the moment of its creation, so that the receiver can refuse
// one whose stamp lies too far from its own clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/configuration.h"
#include "support/result.h"

namespace corvane {

// Display form of the age check's refusal; its diagnostic form, the one fatal messages show, is
// kMessageTooOldOrTooNewDiagnostic, and that is what the error's message holds.
inline constexpr std::string_view kMessageTooOldOrTooNewText = "Message too old or new";
inline constexpr std::string_view kMessageTooOldOrTooNewDiagnostic = "MessageTooOldOrTooNewError";

struct TimedMessage {
  std::string Timestamp;  // microseconds since 1970-01-01 00:00:00 UTC, in decimal
  std::string Message;

  // Stamps `message` with the current time.
  static TimedMessage create(std::string message);

  // {"Timestamp":"...","Message":"..."}, compact.
  static std::string to_json(const TimedMessage& timed);

  // Object (members in any order, others skipped) or two-element array form. Errors read
  // "<reader error> at line L column C".
  static Result<TimedMessage> from_json(std::string_view text);

  // The Message when the Timestamp lies less than sTimeTolerance seconds (30 when absent) from
  // now, either way. Errors: the integer-parse error of the Timestamp (see parse_timestamp) or
  // "MessageTooOldOrTooNewError". Stops the process when the tolerance in microseconds does not
  // fit in 64 signed bits.
  static Result<std::string> check_age(TimedMessage timed, Configuration configuration);
};

namespace timed_message_detail {

// The UTC clock as a signed count of microseconds since 1970, rounded down.
std::int64_t now_microseconds();

// A signed 64-bit decimal integer: optional "+" or "-", then digits only. Error messages:
//   "cannot parse integer from empty string"
//   "invalid digit found in string"        (blanks, a sign alone, any other character)
//   "number too large to fit in target type"
//   "number too small to fit in target type"
Result<std::int64_t> parse_timestamp(std::string_view text);

// The age check against a given clock reading `now_us`; check_age reads the clock and calls
// this. `tolerance_seconds` is sTimeTolerance as configured.
Result<std::string> check_age_at(TimedMessage timed, std::optional<std::uint64_t> tolerance_seconds,
                                 std::int64_t now_us);

}  // namespace timed_message_detail

}  // namespace corvane
