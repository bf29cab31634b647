/*
 * Tests the envelope that signs a TimedMessage. create writes the timed record as compact JSON,
 * tags that exact text with HMAC-SHA256 under the configured peer key, and stores the tag as
 * lower-case hex. verify recomputes the tag over the stored text and compares it, and only after a
 * match does it read the inner JSON back. from_json and to_json carry the envelope on the wire.
 * The tests pin the order in which verify reports faults (hex syntax, then a missing key, then the
 * tag, then the inner JSON), the exact reader error texts, and a full round trip through the age
 * check.
 */
#include "lib/hash_authenticated_message.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace corvane {
namespace {

// Builds a default Configuration that differs only in PeerPSK. Passing std::nullopt leaves the key
// absent, which is how the death test reaches the missing-key exit.
Configuration with_key(std::optional<std::string> key) {
  Configuration configuration;
  configuration.PeerPSK = std::move(key);
  return configuration;
}

// A fixed stamp and payload keep the signed text, and so its tag, the same on every run;
// TimedMessage::create would stamp the current time instead.
const TimedMessage kTimed{"1700000000000000", "eyJ0eXBlIjoiYW5zd2VyIn0="};

TEST(HashAuthenticatedMessage, SignsTheExactTimedJsonInLowerCaseHex) {
  // Three layers are checked here. The signed text is compact JSON with Timestamp first and no
  // blanks. The tag is 64 lower-case hex digits, which is 32 bytes. to_json embeds the signed text
  // as an escaped string value.
  const auto signed_message = HashAuthenticatedMessage::create(kTimed, with_key("key"));
  EXPECT_EQ(signed_message.MessageWithTime,
            R"({"Timestamp":"1700000000000000","Message":"eyJ0eXBlIjoiYW5zd2VyIn0="})");
  EXPECT_EQ(signed_message.MAC, "10f9aca758c62b1dc62ab23557129f6e7e4dec7ce6ca66034f5395a3c2d91154");
  EXPECT_EQ(HashAuthenticatedMessage::to_json(signed_message),
            R"({"MessageWithTime":"{\"Timestamp\":\"1700000000000000\",\"Message\":\"eyJ0eXBlIjoiYW5zd2VyIn0=\"}","MAC":"10f9aca758c62b1dc62ab23557129f6e7e4dec7ce6ca66034f5395a3c2d91154"})");
}

// RFC 4231 vectors, checked through verify: a right tag passes the tag check and fails only at
// the inner JSON (these texts are no TimedMessage); the same tag with its last digit changed is
// a mismatch, which shows that the comparison reaches the last byte.
TEST(HashAuthenticatedMessage, VerifiesRfc4231Vectors) {
  struct Case {
    std::string key;
    std::string data;
    std::string tag;
  };
  // The 131-byte keys are longer than the 64-byte SHA-256 block, so HMAC hashes the key before
  // using it; the shorter keys are padded instead.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    // The data goes in as MessageWithTime, so the tag is computed over it. None of these texts is
    // a TimedMessage, so a matching tag must end in a reader error rather than success.
    auto right = HashAuthenticatedMessage::verify({c.data, c.tag}, with_key(c.key));
    ASSERT_FALSE(right.ok());
    EXPECT_NE(right.error().message, "MAC tag mismatch") << c.data;
    // The position suffix shows that the failure came from the JSON reader after the tag had
    // matched.
    EXPECT_NE(right.error().message.find(" at line 1 column "), std::string::npos);

    std::string wrong = c.tag;
    // This swaps the last digit between '0' and '1', and any other last digit becomes '0'; a tag
    // ending in 'd', for example, now ends in '0'. The tag stays well-formed hex of full length,
    // so a mismatch is the only possible result.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto mismatch = HashAuthenticatedMessage::verify({c.data, wrong}, with_key(c.key));
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().message, "MAC tag mismatch") << c.data;
  }
}

TEST(HashAuthenticatedMessage, SignsAndVerifiesWithKeysAroundTheBlockSize) {
  // The lengths 63, 64 and 65 sit around the 64-byte block, where HMAC switches from padding the
  // key to hashing it. 0 covers the empty key and 100 a key well past the block.
  for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 100u}) {
    const std::string key(length, 'k');
    auto signed_message = HashAuthenticatedMessage::create(kTimed, with_key(key));
    auto timed = HashAuthenticatedMessage::verify(signed_message, with_key(key));
    ASSERT_TRUE(timed.ok()) << length << ": " << timed.error().message;
    EXPECT_EQ(timed.value().Timestamp, kTimed.Timestamp);
    EXPECT_EQ(timed.value().Message, kTimed.Message);

    // A key that differs in one character does not verify.
    std::string other = key.empty() ? "k" : key;
    // For the empty key the other key is "k" turned into "j". For longer keys only the last
    // character changes, so "kkk" becomes "kkj".
    other.back() = 'j';
    auto refused = HashAuthenticatedMessage::verify(signed_message, with_key(other));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "MAC tag mismatch");
  }
}

TEST(HashAuthenticatedMessage, AcceptsUpperCaseTag) {
  auto signed_message = HashAuthenticatedMessage::create(kTimed, with_key("key"));
  // Upper-casing every digit still verifies, because the hex is decoded without regard to case
  // before the bytes are compared.
  for (char& c : signed_message.MAC) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(HashAuthenticatedMessage::verify(signed_message, with_key("key")).ok());
}

TEST(HashAuthenticatedMessage, VerifyChecksInOrderAndReportsTheFirstFault) {
  const auto signed_message = HashAuthenticatedMessage::create(kTimed, with_key("key"));
  const std::string& mac = signed_message.MAC;
  struct Case {
    std::string message_with_time;
    std::string mac;
    std::optional<std::string> key;
    std::string error;
  };
  // "01234g" is reported at position 5, so positions count from zero. In "0g...zz" only the first
  // bad character, at position 1, is named. Tags of 62, 66 or 0 digits are even-length valid hex
  // and give a mismatch. The two re-formatted texts mean the same as the signed one, yet they
  // fail, because the tag covers the exact bytes.
  const Case cases[] = {
      // Malformed hex is reported before the key is looked at, so also without a key.
      {signed_message.MessageWithTime, mac.substr(0, 63), std::nullopt, "Odd number of digits"},
      {signed_message.MessageWithTime, mac + "0", "key", "Odd number of digits"},
      {signed_message.MessageWithTime, "01234g" + mac.substr(6), std::nullopt,
       "Invalid character 'g' at position 5"},
      {signed_message.MessageWithTime, "0g" + mac.substr(2) + "zz", "key",
       "Invalid character 'g' at position 1"},
      // Well-formed hex of the wrong length is a mismatch, not a length error.
      {signed_message.MessageWithTime, mac.substr(0, 62), "key", "MAC tag mismatch"},
      {signed_message.MessageWithTime, mac + "00", "key", "MAC tag mismatch"},
      {signed_message.MessageWithTime, "", "key", "MAC tag mismatch"},
      // The signed text re-formatted, same meaning: the tag no longer fits.
      {R"({"Timestamp": "1700000000000000","Message":"eyJ0eXBlIjoiYW5zd2VyIn0="})", mac, "key",
       "MAC tag mismatch"},
      {R"({"Message":"eyJ0eXBlIjoiYW5zd2VyIn0=","Timestamp":"1700000000000000"})", mac, "key",
       "MAC tag mismatch"},
  };
  for (const auto& c : cases) {
    // The braced pair fills MessageWithTime first and MAC second.
    auto result =
        HashAuthenticatedMessage::verify({c.message_with_time, c.mac}, with_key(c.key));
    ASSERT_FALSE(result.ok()) << c.mac;
    EXPECT_EQ(result.error().message, c.error) << c.mac;
  }
}

TEST(HashAuthenticatedMessage, TaggedTextThatIsNoTimedMessageGivesTheReaderError) {
  // HMAC-SHA256 of {"Timestamp":"1"} under the key "key": the tag is right, the inner text is not.
  const HashAuthenticatedMessage message{
      R"({"Timestamp":"1"})", "089d4e495f53bfe3816f5b21c149268228d4c11dc1b112612b45d6e2fe41e7c6"};
  auto result = HashAuthenticatedMessage::verify(message, with_key("key"));
  ASSERT_FALSE(result.ok());
  // The message and its position are the ones TimedMessage's own reader gives for this inner text,
  // so that reader's error passes through verify unchanged.
  EXPECT_EQ(result.error().message, "missing field `Message` at line 1 column 16");
}

TEST(HashAuthenticatedMessageDeathTest, MissingKeyStopsSigningAndVerifying) {
  // EXPECT_EXIT runs each call in a child process. A missing key ends the process instead of
  // returning an error. This happens in create, in verify with a valid tag, and in verify with an
  // empty tag; an empty tag is well-formed hex, so the key check is reached.
  EXPECT_EXIT((void)HashAuthenticatedMessage::create(kTimed, with_key(std::nullopt)),
              testing::ExitedWithCode(101), "^No peer PSK provided.\n$");
  const auto signed_message = HashAuthenticatedMessage::create(kTimed, with_key("key"));
  EXPECT_EXIT((void)HashAuthenticatedMessage::verify(signed_message, with_key(std::nullopt)),
              testing::ExitedWithCode(101), "^No peer PSK provided.\n$");
  EXPECT_EXIT((void)HashAuthenticatedMessage::verify({signed_message.MessageWithTime, ""},
                                                     with_key(std::nullopt)),
              testing::ExitedWithCode(101), "^No peer PSK provided.\n$");
}

TEST(HashAuthenticatedMessage, ReadsEveryAcceptedForm) {
  // The reader accepts members in either order, skips unknown members whatever they hold, takes
  // the two-element array form in field order, and allows blanks, tabs and CR LF around every
  // token.
  const char* const texts[] = {
      R"({"MessageWithTime":"w","MAC":"m"})",
      R"({"MAC":"m","MessageWithTime":"w"})",
      R"({"MessageWithTime":"w","other":[{"a":null}],"MAC":"m"})",
      R"(["w","m"])",
      " \n{ \"MessageWithTime\" :\t\"w\" , \"MAC\" : \"m\" }\r\n",
  };
  for (const char* text : texts) {
    auto message = HashAuthenticatedMessage::from_json(text);
    ASSERT_TRUE(message.ok()) << text << ": " << message.error().message;
    EXPECT_EQ(message.value().MessageWithTime, "w");
    EXPECT_EQ(message.value().MAC, "m");
  }
}

TEST(HashAuthenticatedMessage, ReaderErrorsNameTheRecord) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"MessageWithTime":"w"})", "missing field `MAC` at line 1 column 22"},
      {R"({"MAC":"m"})", "missing field `MessageWithTime` at line 1 column 10"},
      {R"({"MAC":"m","MessageWithTime":"w","MAC":"m"})", "duplicate field `MAC` at line 1 column 38"},
      {R"({"MessageWithTime":{},"MAC":"m"})",
       "invalid type: map, expected a string at line 1 column 19"},
      {R"(["w"])",
       "invalid length 1, expected struct HashAuthenticatedMessage with 2 elements at line 1 column 4"},
      {R"(["w","m",1])", "trailing characters at line 1 column 10"},
      {"false",
       "invalid type: boolean `false`, expected struct HashAuthenticatedMessage at line 1 column 5"},
      {"[\"w\",\"m\"]]", "trailing characters at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto message = HashAuthenticatedMessage::from_json(c.text);
    ASSERT_FALSE(message.ok()) << c.text;
    EXPECT_EQ(message.error().message, c.error) << c.text;
  }
}

TEST(HashAuthenticatedMessage, RoundTripVerifiesAndPassesTheAgeCheckTwice) {
  Configuration configuration = with_key("shared secret");
  // The tolerance here is 30 seconds, well above the time the test takes to run.
  configuration.sTimeTolerance = 30;
  auto signed_message = HashAuthenticatedMessage::create(
      TimedMessage::create("eyJ0eXBlIjoiYW5zd2VyIn0="), configuration);
  const std::string wire = HashAuthenticatedMessage::to_json(signed_message);
  // The same wire text is presented twice, and both rounds are expected to pass. Neither verify
  // nor check_age refuses a repeat within the window.
  for (int presented = 0; presented < 2; ++presented) {
    auto received = HashAuthenticatedMessage::from_json(wire);
    ASSERT_TRUE(received.ok()) << received.error().message;
    EXPECT_EQ(received.value().MessageWithTime, signed_message.MessageWithTime);
    EXPECT_EQ(received.value().MAC, signed_message.MAC);
    // verify takes the envelope by move and yields the inner TimedMessage; check_age then returns
    // only its payload.
    auto timed = HashAuthenticatedMessage::verify(std::move(received.value()), configuration);
    ASSERT_TRUE(timed.ok()) << timed.error().message;
    auto payload = TimedMessage::check_age(std::move(timed.value()), configuration);
    ASSERT_TRUE(payload.ok()) << payload.error().message;
    EXPECT_EQ(payload.value(), "eyJ0eXBlIjoiYW5zd2VyIn0=");
  }
}

}  // namespace
}  // namespace corvane
