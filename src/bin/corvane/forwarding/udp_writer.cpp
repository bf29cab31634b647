#include "bin/corvane/forwarding/udp_writer.h"

#include <span>
#include <utility>

#include "support/fatal.h"
#include "support/log.h"
#include "support/threads.h"

namespace corvane {

namespace {

void quit_for_inactivity(UdpWriterInputs& in) {
  for (int i = 0; i < 4; ++i) {
    StopChannel::request_stop(in.stop_sender);
    ExitNotifier::notify(in.exit_sender);
  }
  LOG_INFO("Quitting due to inactivity... (No data channel message has been received.)");
}

void write_datagram(UdpWriterInputs& in, const DatagramBuffer& datagram) {
  auto duplicate = in.socket.duplicate();
  if (!duplicate) fatal("", duplicate.error().message);
  UdpSocket writer = std::move(duplicate).value();
  if (writer.send(std::span<const std::byte>(datagram.buffer))) return;

  LOG_WARN("OtherSocket: Unable to write data.");
  StopChannel::request_stop(in.stop_sender);
  ExitNotifier::notify(in.exit_sender);
  // The close blocks this thread until it is done; its result does not matter here.
  if (in.own_channel) (void)in.own_channel->close();
}

}  // namespace

void udp_writer_thread(UdpWriterInputs in) {
  LOG_INFO("UDP SQ -> UDP started.");
  if (in.pinned_cores) pin_current_thread((*in.pinned_cores)[3]);
  const std::uint64_t limit = in.timeout_count_max.value_or(kDefaultTimeoutCountMax);

  bool running = true;
  while (running) {
    std::uint64_t misses = 0;
    while (true) {
      auto received = in.queue.receive_for(kQueueWait);
      if (received.has_value()) {
        write_datagram(in, *received.value);
        break;  // a message handled, failed or not, resets the misses
      }
      // A closed queue returns at once and counts as a miss all the same.
      if (++misses > limit) {
        quit_for_inactivity(in);
        running = false;
        break;
      }
      if (StopChannel::stop_requested(in.stop_receiver)) {
        running = false;
        break;
      }
    }
  }
  LOG_INFO("Exiting UDP SQ -> UDP concurrency unit (gracefully)");
}

}  // namespace corvane
