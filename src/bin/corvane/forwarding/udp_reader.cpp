#include "bin/corvane/forwarding/udp_reader.h"

#include <array>
#include <cerrno>
#include <utility>

#include "bin/corvane/forwarding/drop_summary.h"
#include "bin/corvane/mtu.h"
#include "bin/corvane/pinning.h"
#include "support/fatal.h"
#include "support/log.h"

namespace corvane {

void udp_reader_thread(UdpReaderInputs in) {
  const ChannelContext& channel = *in.channel;
  pin_current_thread_as(PinnedThread::UdpReader, channel.pinned_cores);
  LOG_INFO("Spawned thread: UDP -> WRTC SQ.");

  auto duplicate = in.socket.duplicate();
  if (!duplicate) fatal("", duplicate.error().message);
  UdpSocket reader = std::move(duplicate).value();

  const std::uint64_t limit = channel.miss_limit();
  std::uint64_t misses = 0;
  std::array<std::byte, MTU> buffer;
  DropSummary too_long("datagrams too long for the buffer");

  while (true) {
    buffer.fill(std::byte{0});
    too_long.tick();
    if (in.signals.stop_requested()) break;

    const UdpReceive received = reader.receive(buffer);
    if (received.ok()) {
      // The whole buffer travels, zero-filled past the datagram; a full queue drops it.
      (void)in.queue.try_put(DatagramBuffer{{buffer.begin(), buffer.end()}, received.size});
      misses = 0;
      continue;
    }
    if (received.error == EMSGSIZE) {
      // One datagram too long for the buffer: it is dropped whole, never forwarded cut short,
      // and the service that sent it is not silent. A flood of them is summarised.
      if (too_long.drop()) LOG_WARN("Unable to read or save to the buffer: " + received.error_text());
      misses = 0;
      continue;
    }
    if (received.timed_out()) {
      if (++misses > limit) {
        // The line first: once the session is told, the process may end before this thread
        // runs again.
        LOG_INFO("Quitting due to inactivity... (No datagram has been received.)");
        in.signals.quit_for_inactivity();
        break;
      }
      continue;
    }
    LOG_WARN("Unable to read or save to the buffer: " + received.error_text());
    LOG_INFO("Ending the loop due to previous error: OtherSocket (read) => DataChannel (write)");
    break;
  }
  too_long.flush();
  LOG_INFO("[UDP -> WRTC SQ] Exiting thread (gracefully)...");
}

}  // namespace corvane
