#include "support/url_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(UrlCredentials, UserInfoOfEveryUrlIsRedacted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"turn:user:pass@host:3478", "turn:*****@host:3478"},
      {"invalid ICE server URL \"turns:u:p@h?transport=tcp\": bad host",
       "invalid ICE server URL \"turns:*****@h?transport=tcp\": bad host"},
      {"wss://alice:s3cret@signal.example/path?x=a@b#f", "wss://*****@signal.example/path?x=a@b#f"},
      {"URLs = ['stun:u@a', \"turn:v:w@b\"]", "URLs = ['stun:*****@a', \"turn:*****@b\"]"},
      {"needs a credential: turn:us@er:p@ss@h", "needs a credential: turn:*****@h"},
      // An escaped quote in a quoted value stays part of the URL.
      {"string \"turn:u:p\\\"w@h\"", "string \"turn:*****@h\""},
      // Without "//", the user-info may run to the last '@' of the run: more hidden, never less.
      {"x=turn:u:p@h,(stun:v@i)", "x=turn:*****@i)"},
      {"x=(turn:u:p@h?transport=tcp,stun:v@i)", "x=(turn:*****@h?transport=tcp,stun:*****@i)"},
      {"[turn:u:p@h]", "[turn:*****@h]"},
      // No URL, or no user-info: unchanged.
      {"Reading from: /tmp/a:b@c.toml", "Reading from: /tmp/a:b@c.toml"},
      {"mail bob@example.net", "mail bob@example.net"},
      {"stun:host:3478 and turn:h?transport=udp@x", "stun:host:3478 and turn:h?transport=udp@x"},
      {"wss://host/a@b", "wss://host/a@b"},
      {"", ""},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(redact_url_credentials(text), redacted) << text;
}

TEST(UrlCredentials, LongHostileRunsTakeLinearTime) {
  std::string run;
  for (int i = 0; i < 100000; ++i) run += "a:b,";
  run += "@";
  EXPECT_EQ(redact_url_credentials(run), "a:*****@");
  std::string slashes;
  for (int i = 0; i < 100000; ++i) slashes += "a://b/,";
  EXPECT_EQ(redact_url_credentials(slashes + "@"), slashes + "@");
}

}  // namespace
}  // namespace corvane
