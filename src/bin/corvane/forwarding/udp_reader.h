#pragma once
// UDP service -> WebRTC send queue.
#include <cstdint>
#include <optional>

#include "bin/corvane/forwarding/queues.h"
#include "bin/corvane/forwarding/thread_inputs.h"
#include "support/udp_socket.h"

namespace corvane {

struct UdpReaderInputs {
  PinnedCores pinned_cores;                       // element 2 pins the reader
  std::optional<std::uint64_t> timeout_count_max;  // silent receives tolerated in a row
  StopChannel::Receiver stop_receiver;
  StopChannel::Sender stop_sender;
  SendQueue::Sender queue;                        // the channel's WebRTC send queue
  ExitNotifier::Sender exit_sender;
  UdpSocket socket;                               // a duplicate of the local socket
};

// Receives datagrams until a stop, a receive error, or TimeoutCountMax + 1 receive time-outs
// in a row (then it asks the whole session to end). A datagram longer than MTU is dropped with
// a warning, and the reader goes on.
void udp_reader_thread(UdpReaderInputs inputs);

}  // namespace corvane
