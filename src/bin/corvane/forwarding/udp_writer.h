#pragma once
// UDP send queue -> UDP service.
#include <cstdint>
#include <memory>
#include <optional>

#include "bin/corvane/forwarding/queues.h"
#include "bin/corvane/forwarding/thread_inputs.h"
#include "rtc/data_channel.h"
#include "support/udp_socket.h"

namespace corvane {

struct UdpWriterInputs {
  PinnedCores pinned_cores;                       // element 3 pins the writer
  std::optional<std::uint64_t> timeout_count_max;  // empty waits tolerated in a row
  SendQueue::Receiver queue;                      // the channel's UDP send queue
  StopChannel::Receiver stop_receiver;
  StopChannel::Sender stop_sender;
  ExitNotifier::Sender exit_sender;
  UdpSocket socket;                               // a duplicate of the local socket
  std::shared_ptr<rtc::DataChannel> own_channel;  // the tool's own channel "data"
};

// Sends each queued message as one datagram, on a fresh duplicate of the socket. Ends on a stop
// seen after an empty wait, or after TimeoutCountMax + 1 empty waits in a row (then it asks the
// whole session to end). A failed send asks the session to end and closes the own channel, and
// the writer goes on.
void udp_writer_thread(UdpWriterInputs inputs);

}  // namespace corvane
