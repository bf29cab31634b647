#pragma once
// The queues and signals that connect the data-channel handlers and the forwarding threads.
#include <cstddef>
#include <utility>
#include <vector>

#include "support/bounded_channel.h"

namespace corvane {

// One datagram on its way. From UDP: a full MTU-sized buffer and the number of bytes received.
// From the data channel: exactly the message's payload, count 0 (unused).
struct DatagramBuffer {
  std::vector<std::byte> buffer;
  std::size_t count = 0;
};

// The per-channel queues: "OtherSocketSendQueue" (data channel -> UDP) and
// "WebRTC SendQueue" (UDP -> data channel).
struct SendQueue {
  static constexpr std::size_t kCapacity = 128;
  using Sender = BoundedSender<DatagramBuffer>;
  using Receiver = BoundedReceiver<DatagramBuffer>;

  static std::pair<Sender, Receiver> create() {
    return make_bounded_channel<DatagramBuffer>(kCapacity);
  }
};

// The process-wide stop signal of the forwarding threads: `true` means stop.
struct StopChannel {
  static constexpr std::size_t kCapacity = 4;
  using Sender = BoundedSender<bool>;
  using Receiver = BoundedReceiver<bool>;

  static std::pair<Sender, Receiver> create() { return make_bounded_channel<bool>(kCapacity); }

  // Puts `true` without waiting; a full channel or one without receivers drops it.
  static void request_stop(Sender& sender) { (void)sender.try_put(true); }

  // Takes one value without waiting. Only a received `true` asks for a stop: a `false` is taken
  // off and ignored, and empty or closed count as no stop.
  static bool stop_requested(Receiver& receiver) {
    auto received = receiver.try_receive();
    return received.has_value() && *received.value;
  }
};

// Ends the session body's wait. Holds one message; further ones are dropped.
struct ExitNotifier {
  struct Message {};
  static constexpr std::size_t kCapacity = 1;
  using Sender = BoundedSender<Message>;
  using Receiver = BoundedReceiver<Message>;

  static std::pair<Sender, Receiver> create() { return make_bounded_channel<Message>(kCapacity); }

  // Never waits; dropped when a message is already waiting or the receiver is gone.
  static void notify(Sender& sender) { (void)sender.try_put(Message{}); }

  // Blocks until a message arrives, or until the channel is empty and no sender is left.
  static void wait(Receiver& receiver) { (void)receiver.receive(); }
};

}  // namespace corvane
