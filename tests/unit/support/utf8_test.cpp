#include "support/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

// The console, the JSON reader and the environment all judge text by this one check; the
// boundaries of each lead byte's second-byte range are where a slip would show.
TEST(Utf8, FirstInvalidOffsetAtEveryBoundary) {
  const struct {
    std::string text;
    std::optional<std::size_t> first_invalid;
  } cases[] = {
      {"", std::nullopt},
      {"plain ascii \x7f", std::nullopt},
      {"\xc2\x80\xdf\xbf", std::nullopt},           // smallest and largest two-byte forms
      {"a\xc0\x80", 1},                             // overlong two-byte
      {"ab\xc1\xbf", 2},
      {"\xe0\xa0\x80", std::nullopt},
      {"\xe0\x9f\xbf", 0},                          // overlong three-byte
      {"\xed\x9f\xbf", std::nullopt},               // U+D7FF
      {"\xed\xa0\x80", 0},                          // a surrogate
      {"\xef\xbf\xbf\xf0\x90\x80\x80", std::nullopt},
      {"\xf0\x8f\xbf\xbf", 0},                      // overlong four-byte
      {"\xf4\x8f\xbf\xbf", std::nullopt},           // U+10FFFF
      {"x\xf4\x90\x80\x80", 1},                     // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\x80", 0},                                  // a lone continuation byte
      {"ok\xe2\x82", 2},                            // cut short at the end
      {"\xe2\x28\xa1", 0},                          // a non-continuation inside
      {"\xf0\x90\x80\x28", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid) << debug_quoted(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), !c.first_invalid.has_value()) << debug_quoted(c.text);
  }
  EXPECT_EQ(utf8_sequence_length("a\xf0\x9f\x98\x80", 1), 4u);
  EXPECT_EQ(utf8_sequence_length("a\xf0\x9f\x98\x80", 0), 1u);
}

}  // namespace
}  // namespace corvane
