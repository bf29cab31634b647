/*
 * Checks parse_ice_server_url against a table of STUN and TURN URLs it must accept and a list it
 * must refuse. Accepted URLs are compared field by field: kind, secure flag, transport, host and
 * port. Each refused URL must yield an error whose message carries "invalid ICE server URL".
 */
#include "rtc/ice_server_url.h"

#include <gtest/gtest.h>

namespace corvane::rtc {
namespace {

using Kind = IceServerUrl::Kind;
using Transport = IceServerUrl::Transport;

// The rows pin the defaults: port 3478 for the plain schemes and 5349 for the secure ones, UDP
// unless a query or a secure scheme gives TCP, a scheme matched in any case, and IPv6 hosts
// returned without their brackets.
TEST(IceServerUrl, ParsesTheSchemesOfRfc7064And7065) {
  struct Case {
    const char* url;
    Kind kind;
    bool secure;
    Transport transport;
    const char* host;
    std::uint16_t port;
  };
  for (const auto& c : {
           Case{"stun:stun.example.org", Kind::Stun, false, Transport::Udp, "stun.example.org", 3478},
           Case{"stun:10.0.0.1:19302", Kind::Stun, false, Transport::Udp, "10.0.0.1", 19302},
           Case{"stuns:example.org", Kind::Stun, true, Transport::Tcp, "example.org", 5349},
           Case{"turn:example.org", Kind::Turn, false, Transport::Udp, "example.org", 3478},
           Case{"TURN:example.org:3479?transport=tcp", Kind::Turn, false, Transport::Tcp, "example.org", 3479},
           Case{"turn:127.0.0.1?transport=udp", Kind::Turn, false, Transport::Udp, "127.0.0.1", 3478},
           Case{"turns:example.org?transport=tcp", Kind::Turn, true, Transport::Tcp, "example.org", 5349},
           Case{"turn:[::1]:3478", Kind::Turn, false, Transport::Udp, "::1", 3478},
           Case{"stun:[2001:db8::1]", Kind::Stun, false, Transport::Udp, "2001:db8::1", 3478},
       }) {
    auto parsed = parse_ice_server_url(c.url);
    // ASSERT ends the whole test at the first refused row, so value() is never read from an error.
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().message;
    EXPECT_EQ(parsed.value().kind, c.kind) << c.url;
    EXPECT_EQ(parsed.value().secure, c.secure) << c.url;
    EXPECT_EQ(parsed.value().transport, c.transport) << c.url;
    EXPECT_EQ(parsed.value().host, c.host) << c.url;
    EXPECT_EQ(parsed.value().port, c.port) << c.url;
  }
}

// Each entry breaks one rule: a missing scheme or host, "//" after the scheme, any query on stun,
// an unknown transport, udp on turns, a port of 0, above 65535, empty or not a number, user info,
// an unclosed or trailing bracket, a space in the host.
TEST(IceServerUrl, RefusesWhatIsNoStunOrTurnUrl) {
  for (const char* url : {"", "example.org", "http://example.org", "stun:", "stun://example.org",
                          "stun:example.org?transport=udp", "turn:example.org?transport=sctp",
                          "turns:example.org?transport=udp", "turn:example.org:0",
                          "turn:example.org:65536", "turn:example.org:", "turn:example.org:12a",
                          "turn:user@example.org", "turn:[::1", "turn:[::1]x", "turn:exa mple.org"}) {
    auto parsed = parse_ice_server_url(url);
    EXPECT_FALSE(parsed) << url;
    // Guarded so that error() is only read when the URL was in fact refused.
    if (!parsed) {
      EXPECT_NE(parsed.error().message.find("invalid ICE server URL"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvane::rtc
