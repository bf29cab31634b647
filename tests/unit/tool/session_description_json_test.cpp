/*
 * Tests the JSON form of a session description. description_to_json writes a compact object with
 * type first and sdp second, and description_from_json reads it back. The reader accepts the
 * fields in either order, unknown extra fields, a two-element array, and a type given either as a
 * string or as an object with one null member. It also accepts surrounding whitespace and unicode
 * escapes. On failure the reader's message names the problem along with a line and column.
 */
#include "bin/corvane/session_description_json.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

using rtc::SdpType;

TEST(SessionDescriptionJson, WritesCompactWithEscapedLineEnds) {
  const rtc::SessionDescription answer{SdpType::Answer, "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n"};
  const std::string json = description_to_json(answer);
  // The raw string keeps \r\n as JSON escapes, so the SDP's carriage returns and line feeds must
  // come out escaped, never raw.
  EXPECT_EQ(json, R"({"type":"answer","sdp":"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n"})");
  auto back = description_from_json(json);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value().type, SdpType::Answer);
  EXPECT_EQ(back.value().sdp, answer.sdp);

  // Unspecified is written with its capital, unlike the lowercase names of the other types.
  EXPECT_EQ(description_to_json({SdpType::Unspecified, ""}), R"({"type":"Unspecified","sdp":""})");
}

TEST(SessionDescriptionJson, ReadsEveryAcceptedForm) {
  struct Case {
    const char* text;
    SdpType type;
  };
  // The array form takes the type first and the sdp second. An object type must have exactly one
  // member, with a null value. Escapes are decoded before the type name is matched, so the last
  // case reads as offer.
  const Case cases[] = {
      {R"({"type":"offer","sdp":"v=0\r\n"})", SdpType::Offer},
      {R"({"sdp":"v=0\r\n","type":"pranswer"})", SdpType::Pranswer},
      {R"({"type":"rollback","extra":{"a":[1,2,{"b":null}]},"sdp":"v=0\r\n"})", SdpType::Rollback},
      {R"(["answer","v=0\r\n"])", SdpType::Answer},
      {R"({"type":{"offer":null},"sdp":"v=0\r\n"})", SdpType::Offer},
      {" { \"type\" : { \"Unspecified\" : null } , \"sdp\" : \"v=0\\r\\n\" } \n",
       SdpType::Unspecified},
      {R"({"type":"\u006f\u0066fer","sdp":"v=0\r\n"})", SdpType::Offer},
  };
  for (const auto& c : cases) {
    auto description = description_from_json(c.text);
    ASSERT_TRUE(description.ok()) << c.text << ": " << description.error().message;
    EXPECT_EQ(description.value().type, c.type) << c.text;
    EXPECT_EQ(description.value().sdp, "v=0\r\n") << c.text;
  }
}

TEST(SessionDescriptionJson, ReaderErrors) {
  struct Case {
    const char* text;
    std::string error;
  };
  const char* const kUnknown =
      "`, expected one of `Unspecified`, `offer`, `pranswer`, `answer`, `rollback`";
  // Type names are matched case by case, so Offer with a capital is an unknown variant.
  const std::string offer_capital = std::string("unknown variant `Offer") + kUnknown;
  // In the second case, column 15 is the quote that closes Offer. For the duplicate, column 22 is
  // the quote that closes the second "type". Empty input reports column 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"type":"Offer","sdp":""})", offer_capital + " at line 1 column 15"},
      {R"({"type":{"Offer":null},"sdp":""})", offer_capital + " at line 1 column 16"},
      {R"({"type":"offer"})", "missing field `sdp` at line 1 column 15"},
      {R"({"sdp":""})", "missing field `type` at line 1 column 9"},
      {R"({"type":"offer","type":"offer","sdp":""})",
       "duplicate field `type` at line 1 column 22"},
      {R"({"type":"offer","sdp":5})",
       "invalid type: integer `5`, expected a string at line 1 column 23"},
      {R"({"type":5,"sdp":""})",
       "invalid type: integer `5`, expected enum SdpType at line 1 column 9"},
      {R"({"type":["offer"],"sdp":""})",
       "invalid type: sequence, expected enum SdpType at line 1 column 8"},
      {R"({"type":{"offer":1},"sdp":""})",
       "invalid type: integer `1`, expected null at line 1 column 18"},
      {R"({"type":{"offer":null,"answer":null},"sdp":""})", "expected `}` at line 1 column 22"},
      {R"({"type":{},"sdp":""})", "expected one member naming the type at line 1 column 10"},
      {R"(["offer"])",
       "invalid length 1, expected struct SessionDescription with 2 elements at line 1 column 8"},
      {"true", "invalid type: boolean `true`, expected struct SessionDescription at line 1 column 4"},
      {R"({"type":"offer","sdp":""}])", "trailing characters at line 1 column 26"},
  };
  // Each case must fail, and its message must match exactly.
  for (const auto& c : cases) {
    auto description = description_from_json(c.text);
    ASSERT_FALSE(description.ok()) << c.text;
    EXPECT_EQ(description.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvane
