/*
 * Runs the process once the main runtime is built. It fetches and decodes the offer, sets up the
 * peer connection, checks the binding address and the transport type, connects a UDP socket, and
 * hands every part of the setup to run_session. The steps must run in this order: the offer shapes
 * the peer connection, and the socket is opened only after the type is known to be UDP. The exits
 * written here all go through end_process, so the int result is never returned normally.
 */
#include "bin/corvane/session_flow.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "bin/corvane/forwarding/monitors.h"
#include "bin/corvane/local_socket.h"
#include "bin/corvane/peer_setup.h"
#include "bin/corvane/session.h"
#include "bin/corvane/signalling_console.h"
#include "bin/corvane/signalling_websocket.h"
#include "support/fatal.h"

namespace corvane {

namespace {

// Detached forwarding threads may still be using the stack and the registry; ending the process
// here, with the streams flushed, keeps static destructors from running under their feet.
[[noreturn]] void end_process(int exit_code) {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exit_code);
}

}  // namespace

int run_after_runtime(const Configuration& configuration, Runtime& runtime) {
  const std::string offer_text = fetch_offer(configuration.clone());
  rtc::SessionDescription offer = decode_offer(offer_text);

  auto set_up = set_up_peer_connection(std::move(offer), configuration, runtime);
  if (!set_up) fatal("Failed creating a WebRTC Data Channel.", set_up.error().message);
  PeerSetup setup = std::move(set_up).value();

  if (!configuration.Address) fatal("Binding address not specified");
  auto watchdog = start_watchdog();  // a failed start is ignored

  // Only UDP carries a session. TCP and UDS get a different notice from any other word, but the
  // exit code is 0 in every case.
  if (configuration.Type != "UDP") {
    if (configuration.Type == "TCP" || configuration.Type == "UDS")
      std::cout << "Feature available but not enabled: " << configuration.Type << ".\n";
    else
      std::cout << "Unsupported type: " << configuration.Type << "\n";
    end_process(0);
  }

  UdpSocket socket = connect_udp_socket(*configuration.Address, configuration.Port);
  require_clock_after_unix_epoch();

  SessionEnd end = run_session(configuration.clone(), std::move(setup.stop_sender),
                               std::move(setup.stop_receiver), std::move(setup.own_channel),
                               std::move(setup.peer_connection), std::move(socket),
                               std::move(setup.exit_receiver), std::move(setup.exit_sender));
  // The socket handed back in SessionEnd is closed explicitly, because _exit runs no destructors
  // that would close it.
  end.socket.close();
  end_process(0);
}

}  // namespace corvane
