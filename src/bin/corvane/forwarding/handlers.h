#pragma once
// The glue between the remote peer's data channels and the forwarding threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bin/corvane/forwarding/queues.h"
#include "bin/corvane/forwarding/thread_inputs.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "support/udp_socket.h"

namespace corvane {

// What the session body hands the announce handler; kept for as long as it stays registered
// and used again for every announced channel.
struct DataChannelHandlerState {
  PinnedCores pinned_cores;
  std::optional<std::uint64_t> timeout_count_max;
  StopChannel::Sender stop_sender;
  StopChannel::Receiver stop_receiver;
  ExitNotifier::Sender exit_sender;
  std::shared_ptr<rtc::DataChannel> own_channel;  // the tool's own channel "data"
  UdpSocket first_socket;                         // two duplicates of the local socket
  UdpSocket second_socket;
};

// Everything one announced channel needs until its handlers are registered.
struct DataChannelRegistration {
  std::shared_ptr<rtc::DataChannel> channel;
  std::string label;
  std::uint16_t id = 0;
  PinnedCores pinned_cores;
  std::optional<std::uint64_t> timeout_count_max;
  SendQueue::Sender udp_queue_sender;          // for the open handler
  SendQueue::Sender udp_queue_message_sender;  // for the message handler
  SendQueue::Receiver udp_queue_receiver;
  StopChannel::Sender stop_sender;
  StopChannel::Receiver stop_receiver;
  ExitNotifier::Sender exit_sender;
  std::shared_ptr<rtc::DataChannel> own_channel;
  UdpSocket first_socket;
  UdpSocket second_socket;
};

// Registers on_new_data_channel as the peer connection's data-channel announce handler.
void register_data_channel_announce_handler(rtc::PeerConnection& peer_connection,
                                            DataChannelHandlerState state);

// Announce: creates the channel's UDP send queue, logs the channel, takes further ends.
DataChannelRegistration on_new_data_channel(const DataChannelHandlerState& state,
                                            std::shared_ptr<rtc::DataChannel> channel);

// Registers the close, open and message handlers on the announced channel, in that order.
void register_data_channel_handlers(DataChannelRegistration registration);

}  // namespace corvane
