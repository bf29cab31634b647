#pragma once
// UDP send queue -> UDP service.
#include <chrono>
#include <memory>

#include "bin/corvane/forwarding/channel_context.h"
#include "bin/corvane/forwarding/queues.h"
#include "support/udp_socket.h"

namespace corvane {

struct UdpWriterInputs {
  std::shared_ptr<const ChannelContext> channel;
  SendQueue::Receiver queue;  // the channel's UDP send queue
  SignalEnds signals;
  UdpSocket socket;  // a duplicate of the local socket
  ChannelLease lease;
  // One pass's wait on the queue: the fixed one, except where tests count waits faster.
  std::chrono::milliseconds queue_wait = kQueueWait;
};

// Sends each queued message as one datagram, on a fresh duplicate of the socket. Ends on a stop
// seen after an empty wait, or after TimeoutCountMax + 1 empty waits in a row (then it asks the
// whole session to end). A message no datagram can carry (above kMaxUdpPayload) is dropped with
// a warning (a run of them summarised once a second). A failed send asks the session to end and
// closes the own channel, and the writer goes on.
void udp_writer_thread(UdpWriterInputs inputs);

}  // namespace corvane
