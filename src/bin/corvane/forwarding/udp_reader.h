#pragma once
// UDP service -> WebRTC send queue.
#include <memory>

#include "bin/corvane/forwarding/channel_context.h"
#include "bin/corvane/forwarding/queues.h"
#include "support/udp_socket.h"

namespace corvane {

struct UdpReaderInputs {
  std::shared_ptr<const ChannelContext> channel;
  SendQueue::Sender queue;  // the channel's WebRTC send queue
  SignalEnds signals;
  UdpSocket socket;  // a duplicate of the local socket
  ChannelLease lease;
};

// Receives datagrams until a stop, a receive error, or TimeoutCountMax + 1 receive time-outs
// in a row (then it asks the whole session to end). A datagram longer than MTU is dropped with
// a warning (a run of them summarised once a second), and the reader goes on.
void udp_reader_thread(UdpReaderInputs inputs);

}  // namespace corvane
