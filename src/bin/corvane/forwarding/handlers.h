#pragma once
// The glue between the remote peer's data channels and the forwarding threads.
#include <memory>
#include <optional>

#include "bin/corvane/forwarding/channel_context.h"
#include "bin/corvane/forwarding/queues.h"
#include "rtc/data_channel.h"
#include "rtc/peer_connection.h"
#include "support/udp_socket.h"

namespace corvane {

// What the session body hands the announce handler; kept for as long as it stays registered
// and drawn on again for every announced channel.
struct DataChannelHandlerState {
  PinnedCores pinned_cores;
  std::optional<std::uint64_t> timeout_count_max;
  StopChannel::Sender stop_sender;
  StopChannel::Receiver stop_receiver;
  ExitNotifier::Sender exit_sender;
  std::shared_ptr<rtc::DataChannel> own_channel;  // the tool's own channel "data"
  UdpSocket writer_socket;                        // two duplicates of the local socket
  UdpSocket reader_socket;
};

// The ends one channel's open handler holds until it runs and hands them to the threads.
struct ChannelEnds {
  SendQueue::Sender udp_queue_sender;  // kept only for the queue monitor
  SendQueue::Receiver udp_queue_receiver;
  StopChannel::Sender stop_sender;
  StopChannel::Receiver stop_receiver;
  ExitNotifier::Sender exit_sender;
  UdpSocket writer_socket;
  UdpSocket reader_socket;
};

// One announced channel, until its handlers are registered.
struct DataChannelRegistration {
  std::shared_ptr<rtc::DataChannel> channel;
  std::shared_ptr<const ChannelContext> context;
  SendQueue::Sender message_sender;  // for the message handler
  ChannelEnds ends;                  // for the open handler
};

// Registers on_new_data_channel as the peer connection's data-channel announce handler.
void register_data_channel_announce_handler(rtc::PeerConnection& peer_connection,
                                            DataChannelHandlerState state);

// Announce: creates the channel's UDP send queue and context, logs the channel, takes ends.
DataChannelRegistration on_new_data_channel(const DataChannelHandlerState& state,
                                            std::shared_ptr<rtc::DataChannel> channel);

// Registers the close, open and message handlers on the announced channel, in that order.
void register_data_channel_handlers(DataChannelRegistration registration);

}  // namespace corvane
