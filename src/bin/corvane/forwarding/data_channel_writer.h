#pragma once
// WebRTC send queue -> the remote peer's data channel.
#include <memory>

#include "bin/corvane/forwarding/channel_context.h"
#include "bin/corvane/forwarding/queues.h"
#include "rtc/data_channel.h"

namespace corvane {

struct DataChannelWriterInputs {
  std::shared_ptr<const ChannelContext> channel;   // the own channel, for the error line
  SendQueue::Receiver queue;                       // the channel's WebRTC send queue
  StopChannel::Receiver stop_receiver;
  std::shared_ptr<rtc::DataChannel> peer_channel;  // every send; also the lease (ChannelLease)
};

// Sends every queued datagram twice on the peer channel. Ends on a stop or a failed send.
void data_channel_writer_thread(DataChannelWriterInputs inputs);

}  // namespace corvane
