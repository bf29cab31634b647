#pragma once
// What the forwarding threads of one remote data channel share, and the signal ends each holds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bin/corvane/forwarding/queues.h"
#include "lib/configuration.h"
#include "rtc/data_channel.h"

namespace corvane {

// Misses in a row a forwarding thread tolerates when TimeoutCountMax is absent.
inline constexpr std::uint64_t kDefaultTimeoutCountMax = 3;

// How long the writers wait on their queue in one pass.
inline constexpr std::chrono::seconds kQueueWait{1};

// Fixed when the remote peer announces the channel; read, never changed, by the open handler
// and the channel's three threads, which share it.
struct ChannelContext {
  std::string label;  // the remote peer's channel
  std::uint16_t id = 0;
  PinnedCores pinned_cores;
  std::optional<std::uint64_t> timeout_count_max;
  std::shared_ptr<rtc::DataChannel> own_channel;  // the tool's own channel "data"

  // Empty waits or silent receives in a row that a thread tolerates before it quits.
  std::uint64_t miss_limit() const { return timeout_count_max.value_or(kDefaultTimeoutCountMax); }
};

// The remote peer's channel, held by each of its three forwarding threads until that thread
// ends: the stack counts the channel against its bound of remote channels while any handle to it
// is held, so that a peer that opens and closes channels cannot make threads and descriptors pile
// up (a closed channel's threads run on until their own rules end them).
using ChannelLease = std::shared_ptr<rtc::DataChannel>;

// One UDP thread's own ends of the process-wide stop and exit signals. Each thread holds its
// own, so a thread that ends releases exactly its share.
struct SignalEnds {
  StopChannel::Receiver stop_receiver;
  StopChannel::Sender stop_sender;
  ExitNotifier::Sender exit_sender;

  bool stop_requested() { return StopChannel::stop_requested(stop_receiver); }

  // `times` pairs of a `true` and an exit notification; what does not fit is dropped.
  void ask_session_to_end(std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) {
      StopChannel::request_stop(stop_sender);
      ExitNotifier::notify(exit_sender);
    }
  }

  // Four: the StopChannel's whole room, so that as many forwarding threads as it holds, of any
  // channel, each take a `true` and end; the session needs only the first notification.
  void quit_for_inactivity() { ask_session_to_end(StopChannel::kCapacity); }
};

}  // namespace corvane
