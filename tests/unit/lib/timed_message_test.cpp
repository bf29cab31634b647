/*
 * Tests the timestamped record that carries a payload. to_json writes compact JSON through
 * json::append_string. from_json reads it back with a strict reader whose errors name the fault
 * and give a line and column. parse_timestamp turns the Timestamp text into a signed 64-bit count
 * of microseconds. check_age and check_age_at accept the payload only when the stamp lies strictly
 * inside the tolerance around now. check_age_at takes the tolerance and the current time as
 * arguments, so the window can be tested at fixed instants, the 64-bit extremes included.
 */
#include "lib/timed_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "lib/json_writer.h"

namespace corvane {
namespace {

using timed_message_detail::check_age_at;
using timed_message_detail::parse_timestamp;

// These limits are used both for parsing stamps and for distances that need more than 64 bits.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(JsonWriter, EscapesByTheFixedTable) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"/\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    // out starts empty, so after the append it holds exactly the quoted written form.
    json::append_string(out, c.text);
    EXPECT_EQ(out, c.written) << c.text;
  }
}

TEST(TimedMessage, WritesCompactJsonThatReadsBack) {
  // The newline, quotes, backslash and the 0x01 byte are escaped on writing and decode back to the
  // same bytes on reading.
  const TimedMessage timed{"1700000000000000", "line\nwith \"quote\" and \\ and \x01"};
  const std::string json = TimedMessage::to_json(timed);
  EXPECT_EQ(json,
            R"({"Timestamp":"1700000000000000","Message":"line\nwith \"quote\" and \\ and \u0001"})");
  auto back = TimedMessage::from_json(json);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value().Timestamp, timed.Timestamp);
  EXPECT_EQ(back.value().Message, timed.Message);
}

TEST(TimedMessage, ReadsEveryAcceptedForm) {
  struct Case {
    const char* text;
    const char* timestamp;
    const char* message;
  };
  const Case cases[] = {
      {R"({"Timestamp":"1","Message":"m"})", "1", "m"},
      {" \t\r\n{ \"Message\" : \"m\" ,\n \"Timestamp\" : \"1\" } \r\n", "1", "m"},
      {R"(["1","m"])", "1", "m"},
      {R"( [ "1" , "m" ] )", "1", "m"},
      // Other members are skipped whatever they hold, numbers out of range included.
      {R"({"x":{"deep":[1,-2.5e3,true,false,null,"s",{},[]]},"Timestamp":"1","Message":"m","y":1e999})",
       "1", "m"},
      // Names are compared after their escapes are decoded.
      {R"({"Time\u0073tamp":"1","Message":"m"})", "1", "m"},
      {R"({"Timestamp":"1","Message":"a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00"})", "1",
       "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80"},
      {"{\"Timestamp\":\"1\",\"Message\":\"\xc3\xa9\"}", "1", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto timed = TimedMessage::from_json(c.text);
    ASSERT_TRUE(timed.ok()) << c.text << ": " << timed.error().message;
    EXPECT_EQ(timed.value().Timestamp, c.timestamp) << c.text;
    EXPECT_EQ(timed.value().Message, c.message) << c.text;
  }
}

TEST(TimedMessage, ReaderErrorsNameTheFaultAndWhereTheReaderStopped) {
  struct Case {
    std::string text;
    const char* error;
  };
  // An unknown member holds 200 nested lists. Column 133 falls on the 128th '[' after the five
  // characters {"x":, which is where the reader stops.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"Timestamp":"1"})", "missing field `Message` at line 1 column 16"},
      {R"({"Message":"m"})", "missing field `Timestamp` at line 1 column 14"},
      {"{}", "missing field `Timestamp` at line 1 column 1"},
      // Blanks before the closing brace were read when the missing member is noticed.
      {"{\n  \"Timestamp\": \"1\"\n}", "missing field `Message` at line 3 column 0"},
      {R"({"Timestamp":"1","Timestamp":"2","Message":"m"})",
       "duplicate field `Timestamp` at line 1 column 28"},
      {R"({"Timestamp":"1","Message":"m","Message":"m"})",
       "duplicate field `Message` at line 1 column 40"},
      {R"({"Timestamp":5,"Message":"m"})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"Timestamp":-17,"Message":"m"})",
       "invalid type: integer `-17`, expected a string at line 1 column 16"},
      {R"({"Timestamp":1.5e1,"Message":"m"})",
       "invalid type: floating point `15.0`, expected a string at line 1 column 18"},
      {R"({"Timestamp":18446744073709551616,"Message":"m"})",
       "invalid type: floating point `18446744073709551616.0`, expected a string at line 1 column 33"},
      {R"({"Timestamp":1e999,"Message":"m"})", "number out of range at line 1 column 18"},
      {R"({"Timestamp":true,"Message":"m"})",
       "invalid type: boolean `true`, expected a string at line 1 column 17"},
      {R"({"Timestamp":null,"Message":"m"})",
       "invalid type: null, expected a string at line 1 column 17"},
      {R"({"Timestamp":"1","Message":[1]})",
       "invalid type: sequence, expected a string at line 1 column 27"},
      {R"({"Timestamp":"1","Message":{}})",
       "invalid type: map, expected a string at line 1 column 27"},
      {R"(["1"])", "invalid length 1, expected struct TimedMessage with 2 elements at line 1 column 4"},
      {"[]", "invalid length 0, expected struct TimedMessage with 2 elements at line 1 column 1"},
      {R"(["1",2])", "invalid type: integer `2`, expected a string at line 1 column 6"},
      {R"(["1","m","x"])", "trailing characters at line 1 column 10"},
      {R"(["1","m",])", "trailing comma at line 1 column 10"},
      {R"(["1","m")", "EOF while parsing a list at line 1 column 8"},
      {R"({"Timestamp":"1","Message":"m"} x)", "trailing characters at line 1 column 33"},
      {R"({"Timestamp":"1","Message":"m"}{})", "trailing characters at line 1 column 32"},
      {"5", "invalid type: integer `5`, expected struct TimedMessage at line 1 column 1"},
      {R"("a\"b")",
       R"(invalid type: string "a\"b", expected struct TimedMessage at line 1 column 6)"},
      {"null", "invalid type: null, expected struct TimedMessage at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {R"({"Timestamp":"1",})", "trailing comma at line 1 column 18"},
      {R"({"Timestamp" "1"})", "expected `:` at line 1 column 14"},
      {R"({"Timestamp":"1" "Message":"m"})", "expected `,` or `}` at line 1 column 18"},
      {R"({"Timestamp":"1","Message":"m")", "EOF while parsing an object at line 1 column 30"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"Timestamp":"1\q","Message":"m"})", "invalid escape at line 1 column 17"},
      {R"({"Timestamp":"\ud800","Message":"m"})",
       "unexpected end of hex escape at line 1 column 21"},
      {R"({"Timestamp":"\udc00","Message":"m"})",
       "lone trailing surrogate in hex escape at line 1 column 20"},
      {"{\"Timestamp\":\"1\x01\",\"Message\":\"m\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16"},
      {"{\"Timestamp\":\"1\xff\",\"Message\":\"m\"}",
       "invalid unicode code point at line 1 column 16"},
      {"{\"Timestamp\":\"\xed\xa0\x80\",\"Message\":\"m\"}",  // an encoded surrogate
       "invalid unicode code point at line 1 column 15"},
      {R"({"Timestamp":"1","Message":"m","x":tru})", "expected ident at line 1 column 39"},
      {R"({"Timestamp":"1","Message":"m","x":01})", "invalid number at line 1 column 37"},
      // An unknown member is skipped, nested lists and objects with it, each with its own errors.
      {R"({"Timestamp":"1","Message":"m","x":[1 2]})", "expected `,` or `]` at line 1 column 39"},
      {R"({"Timestamp":"1","Message":"m","x":[1,]})", "trailing comma at line 1 column 39"},
      {R"({"Timestamp":"1","Message":"m","x":{"a":[1])", "EOF while parsing an object at line 1 column 43"},
      {R"({"Timestamp":"1","Message":"m","x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 43"},
      {R"({"Timestamp":"1","Message":"m","x":{"a":1,}})", "trailing comma at line 1 column 43"},
      {R"({"Timestamp":"1","Message":"m","x":{"a" 1}})", "expected `:` at line 1 column 41"},
      {R"({"Timestamp":"1","Message":"m","x":{1:2}})", "key must be a string at line 1 column 37"},
      {R"({"Timestamp":"1","Message":"m","x":[{"a":[]})", "EOF while parsing a list at line 1 column 44"},
      {R"({"Timestamp":"1","Message":"m","x":{"a":[1,)", "EOF while parsing a value at line 1 column 43"},
      {R"({"Timestamp":"1","Message":"m","x":"open)", "EOF while parsing a string at line 1 column 40"},
      {deep, "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    auto timed = TimedMessage::from_json(c.text);
    ASSERT_FALSE(timed.ok()) << c.text;
    EXPECT_EQ(timed.error().message, c.error) << c.text;
  }
}

TEST(TimedMessage, TimestampParsesAsStrictSigned64BitInteger) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
    const char* error;
  };
  // The parse is strict: one optional sign, leading zeros allowed, nothing else around the digits.
  // A bare sign counts as an invalid digit, while the empty text has its own message. Overflow is
  // named by sign: one past the maximum is too large, and one below the minimum is too small.
  const Case cases[] = {
      {"0", true, 0, ""},
      {"+42", true, 42, ""},
      {"-42", true, -42, ""},
      {"0042", true, 42, ""},
      {"9223372036854775807", true, kI64Max, ""},
      {"-9223372036854775808", true, kI64Min, ""},
      {"", false, 0, "cannot parse integer from empty string"},
      {"+", false, 0, "invalid digit found in string"},
      {"-", false, 0, "invalid digit found in string"},
      {" 1", false, 0, "invalid digit found in string"},
      {"1 ", false, 0, "invalid digit found in string"},
      {"1.0", false, 0, "invalid digit found in string"},
      {"+-1", false, 0, "invalid digit found in string"},
      {"9223372036854775808", false, 0, "number too large to fit in target type"},
      {"99999999999999999999", false, 0, "number too large to fit in target type"},
      {"-9223372036854775809", false, 0, "number too small to fit in target type"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_timestamp(c.text);
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(parsed.value(), c.value) << c.text;
    else
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
  }
}

TEST(TimedMessage, AgeWindowIsSymmetricAndStrict) {
  // Stamps and now are microseconds, 16 digits at this instant.
  constexpr std::int64_t now = 1'700'000'000'000'000;
  struct Case {
    std::string timestamp;
    std::optional<std::uint64_t> tolerance;
    std::int64_t now;
    bool accepted;
  };
  // A stamp passes only when its distance from now is strictly less than the tolerance times
  // 1'000'000. Under the default 30 seconds, 29'999'999 µs away passes and 30'000'000 fails, on
  // either side. In the last two cases the tolerance is 9'223'372'036'854'000'000 µs: a distance
  // of ...853'999'999 passes, and a distance equal to the tolerance fails. The distance from
  // kI64Max to kI64Min needs 65 bits and is refused, not wrapped.
  const Case cases[] = {
      {std::to_string(now), 0, now, false},  // a zero tolerance refuses everything
      {std::to_string(now), 1, now, true},
      {std::to_string(now - 30'000'000), std::nullopt, now, false},  // exactly the default
      {std::to_string(now - 29'999'999), std::nullopt, now, true},
      {std::to_string(now + 30'000'000), std::nullopt, now, false},
      {std::to_string(now + 29'999'999), std::nullopt, now, true},
      {std::to_string(now + 29'000'000), std::nullopt, now, true},
      {std::to_string(now - 31'000'000), std::nullopt, now, false},
      {"+" + std::to_string(now), 5, now, true},
      // Extremes: the distance needs 65 bits and must not wrap.
      {std::to_string(kI64Min), 9'223'372'036'854, now, false},
      {std::to_string(kI64Max), 9'223'372'036'854, kI64Min, false},
      {std::to_string(kI64Min), 9'223'372'036'854, kI64Min, true},
      {std::to_string(kI64Max), 9'223'372'036'854, kI64Max - 9'223'372'036'853'999'999, true},
      {std::to_string(kI64Max), 9'223'372'036'854, kI64Max - 9'223'372'036'854'000'000, false},
  };
  for (const auto& c : cases) {
    // The tolerance is given in optional whole seconds; std::nullopt selects the default.
    auto result = check_age_at(TimedMessage{c.timestamp, "payload"}, c.tolerance, c.now);
    EXPECT_EQ(result.ok(), c.accepted) << c.timestamp << " at " << c.now;
    if (result.ok())
      EXPECT_EQ(result.value(), "payload");
    else
      EXPECT_EQ(result.error().message, "MessageTooOldOrTooNewError");
  }
}

TEST(TimedMessage, AgeCheckReportsUnparsableTimestamp) {
  Configuration configuration;
  for (const char* stamp : {"", " 1", "9223372036854775808", "abc"}) {
    // A stamp that does not parse returns the parser's own error unchanged, not the
    // too-old-or-too-new error.
    auto result = TimedMessage::check_age(TimedMessage{stamp, "m"}, configuration);
    ASSERT_FALSE(result.ok()) << stamp;
    EXPECT_NE(result.error().message, "MessageTooOldOrTooNewError") << stamp;
    EXPECT_EQ(result.error().message, parse_timestamp(stamp).error().message);
  }
}

TEST(TimedMessageDeathTest, ToleranceBeyondSigned64BitMicrosecondsStops) {
  // The largest tolerance that fits is accepted; one second more stops the process.
  auto accepted = check_age_at(TimedMessage{"0", "m"}, 9'223'372'036'854, 0);
  EXPECT_TRUE(accepted.ok());
  EXPECT_EXIT((void)check_age_at(TimedMessage{"0", "m"}, 9'223'372'036'855, 0),
              testing::ExitedWithCode(101), "^out of range integral type conversion attempted\n$");
  EXPECT_EXIT((void)check_age_at(TimedMessage{"0", "m"}, std::numeric_limits<std::uint64_t>::max(),
                                 0),
              testing::ExitedWithCode(101), "out of range integral type conversion attempted");
  // An unparsable stamp is reported before the tolerance is looked at.
  auto unparsed = check_age_at(TimedMessage{"x", "m"}, 9'223'372'036'855, 0);
  EXPECT_EQ(unparsed.error().message, "invalid digit found in string");
}

// create stamps the current time in canonical decimal, with no sign or leading zeros, so the
// parsed value printed back gives the same text. A one-second tolerance is enough because the
// check runs right after creation.
TEST(TimedMessage, FreshlyCreatedMessagePassesTheAgeCheck) {
  Configuration configuration;
  configuration.sTimeTolerance = 1;
  TimedMessage timed = TimedMessage::create("eyJ0eXBlIjoiYW5zd2VyIn0=");
  auto stamp = parse_timestamp(timed.Timestamp);
  ASSERT_TRUE(stamp.ok());
  EXPECT_EQ(timed.Timestamp, std::to_string(stamp.value()));  // canonical decimal
  auto payload = TimedMessage::check_age(timed, configuration);
  ASSERT_TRUE(payload.ok()) << payload.error().message;
  EXPECT_EQ(payload.value(), "eyJ0eXBlIjoiYW5zd2VyIn0=");
}

}  // namespace
}  // namespace corvane
