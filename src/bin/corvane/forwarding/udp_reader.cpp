#include "bin/corvane/forwarding/udp_reader.h"

#include <array>
#include <cerrno>
#include <utility>

#include "bin/corvane/mtu.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/threads.h"

namespace corvane {

namespace {
// Asks everybody to stop and the session to end; four times, as far as the channels take it.
void quit_for_inactivity(UdpReaderInputs& in) {
  for (int i = 0; i < 4; ++i) {
    StopChannel::request_stop(in.stop_sender);
    ExitNotifier::notify(in.exit_sender);
  }
  LOG_INFO("Quitting due to inactivity... (No datagram has been received.)");
}
}  // namespace

void udp_reader_thread(UdpReaderInputs in) {
  if (in.pinned_cores) pin_current_thread((*in.pinned_cores)[2]);
  LOG_INFO("Spawned thread: UDP -> WRTC SQ.");

  auto duplicate = in.socket.duplicate();
  if (!duplicate) fatal("", duplicate.error().message);
  UdpSocket reader = std::move(duplicate).value();

  const std::uint64_t limit = in.timeout_count_max.value_or(kDefaultTimeoutCountMax);
  std::uint64_t misses = 0;
  std::array<std::byte, MTU> buffer;

  while (true) {
    buffer.fill(std::byte{0});
    if (StopChannel::stop_requested(in.stop_receiver)) break;

    const UdpReceive received = reader.receive(buffer);
    if (received.ok()) {
      // The whole buffer travels, zero-filled past the datagram; a full queue drops it.
      (void)in.queue.try_put(DatagramBuffer{{buffer.begin(), buffer.end()}, received.size});
      misses = 0;
      continue;
    }
    if (received.error == EMSGSIZE) {
      // One datagram too long for the buffer: it is dropped whole, never forwarded cut short,
      // and the service that sent it is not silent.
      LOG_WARN("Unable to read or save to the buffer: " + received.error_text());
      misses = 0;
      continue;
    }
    if (received.timed_out()) {
      if (++misses > limit) {
        quit_for_inactivity(in);
        break;
      }
      continue;
    }
    LOG_WARN("Unable to read or save to the buffer: " + received.error_text());
    LOG_INFO("Ending the loop due to previous error: OtherSocket (read) => DataChannel (write)");
    break;
  }
  LOG_INFO("[UDP -> WRTC SQ] Exiting thread (gracefully)...");
}

}  // namespace corvane
