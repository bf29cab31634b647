#pragma once
// STUN and TURN servers: as configured (IceServer, in rtc/configuration.h) and one URL parsed (RFC 7064,
// RFC 7065): stun:, stuns:, turn:, turns: with an optional port and, for TURN,
// ?transport=udp|tcp.
#include <cstdint>
#include <string>
#include <string_view>

#include "rtc/configuration.h"
#include "support/result.h"

namespace corvane::rtc {

struct IceServerUrl {
  enum class Kind { Stun, Turn };
  enum class Transport { Udp, Tcp };
  Kind kind = Kind::Stun;
  bool secure = false;  // stuns: / turns: (TLS over TCP)
  Transport transport = Transport::Udp;
  std::string host;     // name or IP literal, IPv6 without brackets
  std::uint16_t port = 3478;
};

Result<IceServerUrl> parse_ice_server_url(std::string_view url);

}  // namespace corvane::rtc
