#include "bin/corvane/forwarding/udp_writer.h"

#include <span>
#include <utility>

#include "bin/corvane/forwarding/drop_summary.h"
#include "bin/corvane/mtu.h"
#include "bin/corvane/pinning.h"
#include "support/fatal.h"
#include "support/log.h"

namespace corvane {

namespace {

void write_datagram(UdpWriterInputs& in, const DatagramBuffer& datagram, DropSummary& too_long) {
  // The remote peer may send more than it was told it could; one such message must not end the
  // session, as the failed send below would.
  if (datagram.buffer.size() > kMaxUdpPayload) {
    if (too_long.drop())
      LOG_WARN("Dropping a data channel message of " + std::to_string(datagram.buffer.size()) +
               " bytes: a UDP datagram carries at most " + std::to_string(kMaxUdpPayload) + ".");
    return;
  }
  // A descriptor of its own per datagram, closed after the send. The send goes out on the one
  // shared socket either way, so the service sees no difference; the price is a dup and a close
  // per datagram, and a dup that fails stops the process.
  auto duplicate = in.socket.duplicate();
  if (!duplicate) fatal("", duplicate.error().message);
  UdpSocket writer = std::move(duplicate).value();
  if (writer.send(std::span<const std::byte>(datagram.buffer))) return;

  LOG_WARN("OtherSocket: Unable to write data.");
  in.signals.ask_session_to_end(1);
  // The close blocks this thread until it is done; its result does not matter here.
  if (in.channel->own_channel) (void)in.channel->own_channel->close();
}

}  // namespace

void udp_writer_thread(UdpWriterInputs in) {
  LOG_INFO("UDP SQ -> UDP started.");
  const ChannelContext& channel = *in.channel;
  pin_current_thread_as(PinnedThread::UdpWriter, channel.pinned_cores);
  const std::uint64_t limit = channel.miss_limit();
  DropSummary too_long("data channel messages too long for a UDP datagram");

  bool running = true;
  while (running) {
    std::uint64_t misses = 0;
    while (true) {
      auto received = in.queue.receive_for(in.queue_wait);
      too_long.tick();
      if (received.has_value()) {
        write_datagram(in, *received.value, too_long);
        break;  // a message handled, failed or not, resets the misses
      }
      // A closed queue returns at once and counts as a miss all the same.
      if (++misses > limit) {
        // The line first: once the session is told, the process may end before this thread
        // runs again.
        LOG_INFO("Quitting due to inactivity... (No data channel message has been received.)");
        in.signals.quit_for_inactivity();
        running = false;
        break;
      }
      if (in.signals.stop_requested()) {
        running = false;
        break;
      }
    }
  }
  too_long.flush();
  LOG_INFO("Exiting UDP SQ -> UDP concurrency unit (gracefully)");
}

}  // namespace corvane
