#pragma once
// The answering peer connection: from the remote offer to the published answer.
#include <memory>
#include <optional>
#include <vector>

#include "bin/corvane/forwarding/queues.h"
#include "lib/configuration.h"
#include "rtc/peer_connection.h"
#include "support/result.h"
#include "support/runtime.h"

namespace corvane {

struct PeerSetup {
  std::shared_ptr<rtc::PeerConnection> peer_connection;
  std::shared_ptr<rtc::DataChannel> own_channel;  // "data"
  rtc::SessionDescription answer;
  std::optional<rtc::SessionDescription> local_description;
  StopChannel::Sender stop_sender;
  StopChannel::Receiver stop_receiver;
  ExitNotifier::Sender exit_sender;
  ExitNotifier::Receiver exit_receiver;
};

// Builds the peer connection, answers `offer`, waits for candidate gathering and publishes the
// answer. Failures of the stack come back as an error; configuration faults stop the process.
Result<PeerSetup> set_up_peer_connection(rtc::SessionDescription offer,
                                         const Configuration& configuration, Runtime& runtime);

// Binds the ICE socket at `listen_address_port` to prove it is usable and returns the address
// and port on which the stack gathers every host candidate. Every failure stops the process.
struct IceListenAddress {
  std::string host;
  std::uint16_t port = 0;
};
IceListenAddress build_ice_udp_mux(const std::string& listen_address_port);

// One stack entry per configured server; a Username without a Credential stops the process.
std::vector<rtc::IceServer> build_ice_servers(const std::vector<ICEServer>& servers);

// Logs the new state; on disconnected or failed tells every forwarding thread to stop and the
// session body to end.
void on_peer_state_change(rtc::PeerConnectionState state, StopChannel::Sender& stop_sender,
                          ExitNotifier::Sender& exit_sender);

}  // namespace corvane
