/*
 * Opens the process's UDP socket to the local service. It binds an ephemeral port on every IPv4
 * interface, connects it to address:port so that sends and receives concern that one peer, and
 * sets the receive time-out.
 */
#include "bin/corvane/local_socket.h"

#include "support/fatal.h"
#include "support/log.h"

namespace corvane {

UdpSocket connect_udp_socket(const std::string& address, const std::optional<std::string>& port) {
  LOG_INFO("UDP socket requested");
  if (!port) fatal("Connecting port not specified");
  LOG_INFO("Connecting to UDP to address " + address + " port " + *port);

  // Port 0 lets the system choose the local port.
  auto bound = UdpSocket::bind("0.0.0.0:0");
  if (!bound) fatal("UDP Socket: unable to bind: 0.0.0.0:0.", bound.error().message);
  UdpSocket socket = std::move(bound).value();

  // Logged before the connect, whatever its outcome.
  LOG_INFO("Connected UDP on address " + address + " port " + *port);
  const std::string target = address + ":" + *port;
  if (auto connected = socket.connect(target); !connected)
    fatal("UDP connect error: connect() to " + target, connected.error().message);

  (void)socket.set_receive_timeout(kLocalSocketReceiveTimeout);  // a failure is not fatal
  return socket;
}

}  // namespace corvane
