/*
 * Parses one STUN or TURN server URL into kind, security, transport, host and port, and reports
 * each rejection as an Error that quotes the whole URL with the reason. The scheme sets the kind
 * and the defaults, an optional TURN query may set the transport, and the rest splits into a host
 * (bracketed IPv6, or a name or IPv4 text) and an optional port that overrides the default.
 */
#include "rtc/ice_server_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane::rtc {

namespace {
std::string lower(std::string_view text) {
  std::string out(text);
  // Each byte goes through unsigned char so bytes above 127 never reach tolower as negative
  // values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '%' || c == '~';
}
}  // namespace

Result<IceServerUrl> parse_ice_server_url(std::string_view url) {
  auto invalid = [&](std::string_view why) {
    return Error{"invalid ICE server URL \"" + std::string(url) + "\": " + std::string(why)};
  };
  // The first colon ends the scheme, so the port colon is searched for only in what follows.
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return invalid("no scheme");
  std::string scheme = lower(url.substr(0, colon));
  IceServerUrl out;
  if (scheme == "stun") {
    out.kind = IceServerUrl::Kind::Stun;
  } else if (scheme == "stuns") {
    out.kind = IceServerUrl::Kind::Stun;
    out.secure = true;
  } else if (scheme == "turn") {
    out.kind = IceServerUrl::Kind::Turn;
  } else if (scheme == "turns") {
    out.kind = IceServerUrl::Kind::Turn;
    out.secure = true;
  } else {
    return invalid("unknown scheme");
  }
  // Secure schemes default to port 5349 over TCP; the others keep the struct's 3478 and UDP unless
  // a query or a port changes them.
  if (out.secure) {
    out.port = 5349;
    out.transport = IceServerUrl::Transport::Tcp;
  }

  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) return invalid("a STUN or TURN URL has no authority part");
  // Only an exact, case-insensitive transport=udp or transport=tcp is accepted, and the query is
  // cut off before host and port are parsed.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string query = lower(rest.substr(q + 1));
    rest = rest.substr(0, q);
    if (out.kind != IceServerUrl::Kind::Turn) return invalid("a STUN URL takes no query");
    if (query == "transport=udp") {
      if (out.secure) return invalid("turns: runs over TCP");
      out.transport = IceServerUrl::Transport::Udp;
    } else if (query == "transport=tcp") {
      out.transport = IceServerUrl::Transport::Tcp;
    } else {
      return invalid("the only query is transport=udp or transport=tcp");
    }
  }

  std::string_view port_text;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return invalid("unclosed IPv6 literal");
    out.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return invalid("text after the IPv6 literal");
      port_text = after.substr(1);
      if (port_text.empty()) return invalid("empty port");
    }
    if (out.host.empty() || out.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return invalid("bad IPv6 literal");
  } else {
    // The last colon separates the port, so "turn:example.org:3479" gives host example.org and
    // port 3479; with no colon the port keeps its default.
    auto port_colon = rest.rfind(':');
    if (port_colon != std::string_view::npos) {
      port_text = rest.substr(port_colon + 1);
      rest = rest.substr(0, port_colon);
      if (port_text.empty()) return invalid("empty port");
    }
    out.host = std::string(rest);
    if (out.host.empty()) return invalid("no host");
    if (!std::all_of(out.host.begin(), out.host.end(), valid_host_char)) return invalid("bad host");
  }
  if (!port_text.empty()) {
    unsigned value = 0;
    // The port must be all digits in 1..65535: "70000" fails the range test, and "34x" stops
    // from_chars before the end.
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return invalid("bad port");
    out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

}  // namespace corvane::rtc
