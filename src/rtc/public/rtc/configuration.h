#pragma once
// What a peer connection is built with: its STUN and TURN servers, where it gathers host
// candidates, and its limits on the remote peer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::rtc {

struct IceServer {
  std::vector<std::string> urls;  // stun:, stuns:, turn:, turns:, ?transport=udp|tcp
  std::string username;
  std::string credential;
};

struct PeerConnectionConfiguration {
  std::vector<IceServer> ice_servers;
  // When set, every host candidate is gathered on this one address and port
  // (the any-address means every local address, on that port).
  std::optional<std::string> host_candidate_address;  // numeric IPv4/IPv6 literal
  std::optional<std::uint16_t> host_candidate_port;
  // Data channels of the remote peer counted at once; past them its opens are refused. A
  // channel counts from its announcement until it is closed and the user has dropped every
  // handle to it (DataChannel shared pointers), so a user who keeps a handle for as long as
  // it serves the channel (threads, sockets) cannot be made to serve more than this many.
  // 64 is far above what a real client opens; at a handful of threads per channel the user
  // stays within a few hundred threads.
  std::size_t max_remote_channels = 64;
  // The largest message the remote peer may send, as advertised in the answer
  // (a=max-message-size); at most the stack's own limit, 262144. Larger ones are still taken
  // up to that limit, for peers that ignore the figure.
  std::size_t max_message_size = 262144;
};

}  // namespace corvane::rtc
