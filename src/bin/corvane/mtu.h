#pragma once
#include <cstddef>

namespace corvane {

// The largest datagram the tool carries from the UDP service, and the size of each buffer that
// the UDP reader hands on.
inline constexpr std::size_t MTU = 2040;

// The largest payload one UDP datagram over IPv4 can carry (65535 less the IP and UDP headers):
// the largest data-channel message the tool can hand to the UDP service, and the figure it
// advertises to the remote peer.
inline constexpr std::size_t kMaxUdpPayload = 65507;

}  // namespace corvane
