/*
 * Tests the console side of signalling. read_offer_from_console reads one line, or, with ConHost
 * set, reads up to a '.' end mark and drops line feeds, carriage returns and blanks. Both modes
 * refuse text that is not UTF-8 or that reaches kMaxConsoleOfferBytes. encode_description and
 * print_answer produce base64 of the compact JSON, and decode_offer reverses this, stopping with
 * kFatalExitStatus and a message naming the failed step. StdinFrom replaces standard input, and
 * death tests match standard error exactly.
 */
#include "bin/corvane/signalling_console.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_fixtures.h"
#include "support/base64.h"
#include "support/fatal.h"
#include "support/log.h"

namespace corvane {
namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::StrEq;

using testing::capture_stdout;
using testing::StdinFrom;

// The configuration differs from the default only in ConHost, which picks the reading mode.
Configuration console(bool conhost) {
  Configuration configuration;
  configuration.ConHost = conhost;
  return configuration;
}

// The SDP holds a quote, a backslash and a non-ASCII letter, so JSON escaping and UTF-8 handling
// are both exercised.
const rtc::SessionDescription kAnswer{
    rtc::SdpType::Answer, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=\"quoted\" \\ é\r\n"};

TEST(ConsoleOffer, ReadsBothFormsOfInput) {
  struct Case {
    bool conhost;
    std::string input;
    std::string offer;
  };
  // In line mode everything from the first line end onward is dropped, along with trailing
  // carriage returns. Without an end mark, ConHost mode turns AAAA\nBB==\n into AAAABB== and then
  // removes the final '=', leaving AAAABB=.
  const Case cases[] = {
      {false, "Zm9v\r\n", "Zm9v"},
      {false, "Zm9v\n", "Zm9v"},
      {false, "Zm9v", "Zm9v"},
      {false, "Zm9v\r\r\n", "Zm9v"},
      {false, "Zm 9v\nsecond line\n", "Zm 9v"},  // the blank stays for the decoder to refuse
      {false, "", ""},
      {true, "AAAA\r\nBB BB\r\nCC==\r\n.\r\nafter", "AAAABBBBCC=="},
      {true, "AAAA\nBB==\n", "AAAABB="},  // no end mark: the last character goes all the same
      {true, "AAAA.BBBB.", "AAAA"},
      {true, "AA\tAA.", "AA\tAA"},  // only line feeds, carriage returns and blanks go
      {true, "AAAA\n\u00e9", "AAAA"},  // the last character is dropped whole
      {true, "", ""},
  };
  for (const auto& c : cases) {
    StdinFrom input(c.input);
    EXPECT_EQ(read_offer_from_console(console(c.conhost)), c.offer)
        << (c.conhost ? "ConHost: " : "line: ") << c.input;
  }
}

TEST(ConsoleOfferDeathTest, RefusesInputThatIsNotUtf8) {
  {
    // Byte 0xff at offset 4 is not valid UTF-8; line mode reports it under the "Cannot read the
    // offer!" prefix.
    StdinFrom input("Zm9v\xff\n");
    EXPECT_EXIT(read_offer_from_console(console(false)), ExitedWithCode(kFatalExitStatus),
                StrEq("Cannot read the offer!: invalid UTF-8 sequence at byte offset 4\n"));
  }
  {
    // 0xc3 opens a two-byte sequence that '(' does not continue, so the error points at offset 2,
    // and ConHost mode uses its own prefix.
    StdinFrom input("Zm\xc3(9v.");
    EXPECT_EXIT(read_offer_from_console(console(true)), ExitedWithCode(kFatalExitStatus),
                StrEq("Input not UTF-8: invalid UTF-8 sequence at byte offset 2\n"));
  }
}

TEST(ConsoleOfferDeathTest, RefusesInputBeyondTheBound) {
  const std::size_t bound = kMaxConsoleOfferBytes;
  // One byte under the bound is the longest offer accepted in either mode.
  const std::string offer(bound - 1, 'A');
  {
    StdinFrom input(offer + "\nrest");
    EXPECT_EQ(read_offer_from_console(console(false)), offer);
  }
  {
    StdinFrom input(offer + ".rest");
    EXPECT_EQ(read_offer_from_console(console(true)), offer);
  }
  struct Case {
    bool conhost;
    std::string input;
    std::string message;
  };
  // In ConHost mode, dropped line feeds still count: bound + 1 of them are refused even though the
  // offer would be empty.
  const Case cases[] = {
      {false, std::string(bound, 'A') + "\n",
       "Cannot read the offer!: the offer line is longer than 4194304 bytes\n"},
      {false, std::string(bound + 1, 'A'),
       "Cannot read the offer!: the offer line is longer than 4194304 bytes\n"},
      {true, std::string(bound, 'A') + ".",
       "Cannot read the offer!: the ConHost offer text up to its end mark is longer than 4194304 bytes\n"},
      {true, std::string(bound + 1, '\n'),
       "Cannot read the offer!: the ConHost offer text up to its end mark is longer than 4194304 bytes\n"},
  };
  for (const auto& c : cases) {
    StdinFrom input(c.input);
    EXPECT_EXIT(read_offer_from_console(console(c.conhost)), ExitedWithCode(kFatalExitStatus),
                StrEq(c.message))
        << (c.conhost ? "ConHost, " : "line, ") << c.input.size() << " bytes";
  }
}

// Written out by hand: the quote and backslash are escaped, \r\n becomes an escape, and the é
// stays as raw UTF-8.
TEST(EncodedDescription, IsBase64OfTheCompactJsonAndDecodesBack) {
  const std::string json =
      "{\"type\":\"answer\",\"sdp\":\"v=0\\r\\no=- 1 2 IN IP4 127.0.0.1\\r\\ns=\\\"quoted\\\" \\\\ "
      "\u00e9\\r\\n\"}";
  const std::string encoded = encode_description(kAnswer);
  EXPECT_EQ(encoded, base64_encode(json));
  auto decoded = decode_offer(encoded);
  EXPECT_EQ(decoded.type, kAnswer.type);
  EXPECT_EQ(decoded.sdp, kAnswer.sdp);
}

TEST(EncodedDescription, PrintsTheAnswerAsOneLine) {
  std::string printed = capture_stdout([] { print_answer(kAnswer); });
  EXPECT_EQ(printed, encode_description(kAnswer) + "\n");
  // Removing the trailing newline gives back the encoded text, which decodes to the same SDP.
  EXPECT_EQ(decode_offer(printed.substr(0, printed.size() - 1)).sdp, kAnswer.sdp);
}

TEST(DecodeOfferDeathTest, StopsWithTheStepAndTheUnderlyingError) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Base64 errors give the offending byte's value and offset, for example the blank at offset 4.
  // Decoded bytes that are not UTF-8, here 0xff at offset 23 of the JSON, are reported under the
  // same base64 step.
  const Case cases[] = {
      {"Zm9v Zm9v", "base64 conversion error: Invalid byte 32, offset 4.\n"},
      {"Zm9-", "base64 conversion error: Invalid byte 45, offset 3.\n"},
      {"Zm9vYg", "base64 conversion error: Invalid padding\n"},
      {base64_encode(std::string_view("{\"type\":\"offer\",\"sdp\":\"\xff\"}")),
       "base64 conversion error: invalid UTF-8 sequence at byte offset 23\n"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(decode_offer(c.text), ExitedWithCode(kFatalExitStatus), StrEq(c.message)) << c.text;

  // Empty text gets past base64 and fails only in JSON parsing, under that step's own prefix.
  EXPECT_EXIT(decode_offer(""), ExitedWithCode(kFatalExitStatus),
              ::testing::StartsWith("Error parsing the offer!: EOF while parsing a value"));
  EXPECT_EXIT(decode_offer(base64_encode(std::string_view("{\"type\":\"Offer\",\"sdp\":\"\"}"))),
              ExitedWithCode(kFatalExitStatus),
              ::testing::StartsWith("Error parsing the offer!: unknown variant `Offer`, expected one "
                                    "of `Unspecified`, `offer`, `pranswer`, `answer`, `rollback`"));
}

TEST(DecodeOfferDeathTest, LogsTheOfferTextFirst) {
  // Logging is set up inside the child, so the offer text is logged at info level before the stop
  // message.
  EXPECT_EXIT(
      {
        ::setenv("CORVANE_LOG", "info", 1);
        log::init_logging();
        decode_offer("Zm9v Zm9v");
      },
      ExitedWithCode(kFatalExitStatus),
      ::testing::ContainsRegex("Read offer: Zm9v Zm9v\n.*base64 conversion error"));
}

}  // namespace
}  // namespace corvane
