/*
 * Turns a message into a stamped record and back. create stamps it with the system clock in
 * decimal microseconds, and to_json and from_json carry the two string members through the shared
 * JSON writer and record reader. check_age parses the stamp and compares it with a fresh clock
 * reading. The comparison itself lives in check_age_at, which takes the clock reading as an
 * argument so that a fixed now can drive it.
 */
#include "lib/timed_message.h"

#include <chrono>
#include <limits>
#include <utility>

#include "lib/json_record.h"
#include "lib/json_writer.h"
#include "support/fatal.h"

namespace corvane {

namespace timed_message_detail {

std::int64_t now_microseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor rather than duration_cast, so that a time before 1970 rounds towards the past, not
  // towards zero.
  return std::chrono::floor<std::chrono::microseconds>(since_epoch).count();
}

Result<std::int64_t> parse_timestamp(std::string_view text) {
  if (text.empty()) return Error{"cannot parse integer from empty string"};
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    // A lone sign has no digits, so it is reported as an invalid digit, not as an empty string.
    if (digits.empty()) return Error{"invalid digit found in string"};
  }
  // Accumulate towards the sign so that the smallest value, which has no positive twin, fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') return Error{"invalid digit found in string"};
    const int digit = c - '0';
    if (negative) {
      // Example with the smallest value: after eighteen digits value is -922337203685477580. With
      // digit 8 the bound (kMin + 8) / 10 equals it, so the step lands exactly on kMin. Digit 9
      // gives the bound -922337203685477579, which value is below, so it is refused.
      if (value < (kMin + digit) / 10) return Error{"number too small to fit in target type"};
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return Error{"number too large to fit in target type"};
      value = value * 10 + digit;
    }
  }
  return value;
}

Result<std::string> check_age_at(TimedMessage timed, std::optional<std::uint64_t> tolerance_seconds,
                                 std::int64_t now_us) {
  auto stamp = parse_timestamp(timed.Timestamp);
  if (!stamp) return stamp.error();

  const unsigned __int128 tolerance =
      static_cast<unsigned __int128>(tolerance_seconds.value_or(30)) * 1'000'000u;
  if (tolerance > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
    fatal("", "out of range integral type conversion attempted");

  // Two signed 64-bit values are up to 2^64 - 1 apart: 128 bits hold that exactly.
  const __int128 difference = static_cast<__int128>(stamp.value()) - now_us;
  const __int128 distance = difference < 0 ? -difference : difference;
  // Strictly less: with the default, a stamp exactly 30,000,000 microseconds from now_us is
  // refused.
  if (distance < static_cast<__int128>(tolerance)) return std::move(timed.Message);
  return Error{std::string(kMessageTooOldOrTooNewDiagnostic)};
}

}  // namespace timed_message_detail

TimedMessage TimedMessage::create(std::string message) {
  return TimedMessage{std::to_string(timed_message_detail::now_microseconds()),
                      std::move(message)};
}

std::string TimedMessage::to_json(const TimedMessage& timed) {
  return json::write_string_object({{"Timestamp", timed.Timestamp}, {"Message", timed.Message}});
}

Result<TimedMessage> TimedMessage::from_json(std::string_view text) {
  TimedMessage timed;
  const json::Field fields[] = {{"Timestamp", json::string_into(timed.Timestamp)},
                                {"Message", json::string_into(timed.Message)}};
  if (auto read = json::read_record_text(text, "struct TimedMessage", fields); !read)
    return read.error();
  return timed;
}

Result<std::string> TimedMessage::check_age(TimedMessage timed, Configuration configuration) {
  // The clock is read only once the stamp has been parsed.
  if (auto stamp = timed_message_detail::parse_timestamp(timed.Timestamp); !stamp)
    return stamp.error();
  // check_age_at parses the stamp again itself; the only new input it gets from here is the clock
  // reading it compares against.
  return timed_message_detail::check_age_at(std::move(timed), configuration.sTimeTolerance,
                                            timed_message_detail::now_microseconds());
}

}  // namespace corvane
