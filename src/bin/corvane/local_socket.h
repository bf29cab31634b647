#pragma once
// The one UDP socket connected to the local UDP service.
#include <optional>
#include <string>

#include "support/udp_socket.h"

namespace corvane {

// Receive time-out of the local socket; the forwarding threads count on it to regain control.
inline constexpr std::chrono::milliseconds kLocalSocketReceiveTimeout{1000};

// Binds "0.0.0.0:0", connects to "<address>:<port>" and sets the receive time-out. Logs its
// steps; a missing port, a failed bind or a failed connect stops the process.
UdpSocket connect_udp_socket(const std::string& address, const std::optional<std::string>& port);

}  // namespace corvane
