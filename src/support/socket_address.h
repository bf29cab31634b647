#pragma once
// Turning "host:port" texts into socket addresses.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvane {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  std::string host() const;  // numeric, without brackets
  std::uint16_t port() const;
};

// A decimal port number from 0 to 65535, digits only.
std::optional<std::uint16_t> parse_port(std::string_view text);

// "1.2.3.4:5" or "[v6]:5" (with an optional numeric %scope).
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// A literal socket address as it is; any other text split at its last ':' into a host for the
// system's resolver and a port. The addresses come in the resolver's order.
Result<std::vector<SocketAddress>> resolve_socket_addresses(std::string_view text);

}  // namespace corvane
