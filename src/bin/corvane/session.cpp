/*
 * Runs the negotiated session on the calling thread. Two duplicates of the local socket and all
 * the channel signals go into the state owned by the data-channel announce handler. The thread
 * then blocks on the exit notifier. After the first notification it closes the tool's own data
 * channel, drops the exit receiver and its peer connection reference, and returns the channel and
 * the original socket.
 */
#include "bin/corvane/session.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "bin/corvane/forwarding/handlers.h"
#include "bin/corvane/pinning.h"
#include "support/fatal.h"
#include "support/log.h"

namespace corvane {

namespace {

UdpSocket duplicate_for_session(const UdpSocket& socket) {
  auto duplicate = socket.duplicate();
  if (!duplicate) fatal("Unable to clone the TCP socket. :(", duplicate.error().message);
  return std::move(duplicate).value();
}

}  // namespace

SessionEnd run_session(Configuration configuration, StopChannel::Sender stop_sender,
                       StopChannel::Receiver stop_receiver,
                       std::shared_ptr<rtc::DataChannel> own_channel,
                       std::shared_ptr<rtc::PeerConnection> peer_connection, UdpSocket socket,
                       ExitNotifier::Receiver exit_receiver, ExitNotifier::Sender exit_sender) {
  // The writer and the reader each get a descriptor of their own, while the original socket stays
  // here to be returned; a failed duplicate stops the process.
  UdpSocket writer_socket = duplicate_for_session(socket);
  UdpSocket reader_socket = duplicate_for_session(socket);

  pin_current_thread_as(PinnedThread::Main, configuration.PinnedCores);

  register_data_channel_announce_handler(
      *peer_connection, DataChannelHandlerState{.pinned_cores = configuration.PinnedCores,
                                                .timeout_count_max = configuration.TimeoutCountMax,
                                                .stop_sender = std::move(stop_sender),
                                                .stop_receiver = std::move(stop_receiver),
                                                .exit_sender = std::move(exit_sender),
                                                .own_channel = own_channel,
                                                .writer_socket = std::move(writer_socket),
                                                .reader_socket = std::move(reader_socket)});

  // Wakes on the first notification sent by any holder of an exit sender, such as the handler
  // state built above.
  ExitNotifier::wait(exit_receiver);

  LOG_INFO(std::string("[") + kRuntimeWord + " initial] + [WRTC -> UDP SQ] Closing!");
  // A failed close stops the process instead of returning.
  if (auto closed = own_channel->close(); !closed)
    fatal("Error closing the connection", closed.error().message);

  // Later notifications find no receiver and are dropped by their senders.
  { ExitNotifier::Receiver released = std::move(exit_receiver); }
  peer_connection.reset();  // released, never closed
  return SessionEnd{std::move(own_channel), std::move(socket)};
}

}  // namespace corvane
