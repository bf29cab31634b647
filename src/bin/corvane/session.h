#pragma once
// The negotiated session: local UDP socket, forwarding until some part asks for the end.
#include <memory>

#include "bin/corvane/forwarding/queues.h"
#include "bin/corvane/peer_setup.h"
#include "lib/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "support/runtime.h"
#include "support/udp_socket.h"

namespace corvane {

struct SessionEnd {
  std::shared_ptr<rtc::DataChannel> own_channel;
  UdpSocket socket;
};

// Hands the forwarding machinery its state, waits for the first exit notification, closes the
// tool's own data channel and hands the channel and the socket back.
SessionEnd run_session(Configuration configuration, StopChannel::Sender stop_sender,
                       StopChannel::Receiver stop_receiver,
                       std::shared_ptr<rtc::DataChannel> own_channel,
                       std::shared_ptr<rtc::PeerConnection> peer_connection, UdpSocket socket,
                       ExitNotifier::Receiver exit_receiver, ExitNotifier::Sender exit_sender);

}  // namespace corvane
