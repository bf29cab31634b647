/*
 * Wires each data channel the remote peer announces to its forwarding threads. The announce
 * handler builds a per-channel context, a UDP send queue and duplicated sockets, then attaches
 * close, open and message handlers. Each message is copied onto the UDP send queue, which the UDP
 * writer thread drains. On open, a UDP reader fills a fresh WebRTC send queue that the data
 * channel writer drains to the peer channel. Signal ends are copied and sockets duplicated from
 * the handler state into each channel's ends, which the open handler hands on to the thread
 * inputs.
 */
#include "bin/corvane/forwarding/handlers.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bin/corvane/forwarding/data_channel_writer.h"
#include "bin/corvane/forwarding/monitors.h"
#include "bin/corvane/forwarding/thread_registry.h"
#include "bin/corvane/forwarding/udp_reader.h"
#include "bin/corvane/forwarding/udp_writer.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/threads.h"

namespace corvane {

namespace {

// A failed duplicate goes to fatal with an empty context text and the error's message.
UdpSocket duplicate_or_stop(const UdpSocket& socket) {
  auto duplicate = socket.duplicate();
  if (!duplicate) fatal("", duplicate.error().message);
  return std::move(duplicate).value();
}

// Thread bodies must be copyable callables; their inputs own sockets, which are not.
template <class Inputs, class Body>
std::function<void()> thread_body(Inputs inputs, Body body) {
  // Copies of the wrapper share one Inputs; the body moves out of it, so the wrapper is meant to
  // run once, as a thread body is.
  return [shared = std::make_shared<Inputs>(std::move(inputs)), body] { body(std::move(*shared)); };
}

void on_data_channel_close() {
  LOG_INFO(std::string("[") + kRuntimeWord + " initial] + [WRTC -> UDP SQ] DC closed.");
}

void on_data_channel_open(const std::shared_ptr<const ChannelContext>& context, ChannelEnds ends,
                          std::shared_ptr<rtc::DataChannel> peer_channel) {
  // A WebRTC send queue per opening: the UDP reader feeds it and the data channel writer empties
  // it.
  auto [webrtc_sender, webrtc_receiver] = SendQueue::create();

  // The monitor is optional: a failed start is ignored, and it is not registered.
  (void)spawn_thread("QueueMon", std::nullopt,
                     [webrtc = webrtc_sender, udp = ends.udp_queue_sender] {
                       queue_monitor(webrtc, udp);
                     });

  LOG_INFO("Data channel '" + context->label + "'-'" + std::to_string(context->id) + "' open.");
  LOG_INFO("Spawning: UDP SQ -> UDP");

  ThreadRegistry& registry = ThreadRegistry::instance();

  // Copies of the stop and exit ends: the reader and the channel writer still need them below.
  UdpWriterInputs writer{.channel = context,
                         .queue = std::move(ends.udp_queue_receiver),
                         .signals = {.stop_receiver = ends.stop_receiver,
                                     .stop_sender = ends.stop_sender,
                                     .exit_sender = ends.exit_sender},
                         .socket = std::move(ends.writer_socket),
                         .lease = peer_channel};
  auto udp_writer = spawn_thread("UDP SQ -> UDP", kThreadStackSize,
                                 thread_body(std::move(writer), udp_writer_thread));
  if (!udp_writer) fatal("Unable to spawn: UDP SQ -> UDP", udp_writer.error().message);
  registry.append(std::move(udp_writer).value());

  // The reader takes the last use of the stop sender and exit sender, so they are moved; the stop
  // receiver is still owed to the channel writer.
  UdpReaderInputs reader{.channel = context,
                         .queue = std::move(webrtc_sender),
                         .signals = {.stop_receiver = ends.stop_receiver,
                                     .stop_sender = std::move(ends.stop_sender),
                                     .exit_sender = std::move(ends.exit_sender)},
                         .socket = std::move(ends.reader_socket),
                         .lease = peer_channel};
  auto udp_reader = spawn_thread("OS->DC", kThreadStackSize,
                                 thread_body(std::move(reader), udp_reader_thread));
  if (!udp_reader) fatal("Unable to spawn thread: UDP recv => WRTC SQ.", udp_reader.error().message);
  registry.append(std::move(udp_reader).value());

  // The peer channel is moved in last, after the writer and reader took their copies as leases.
  DataChannelWriterInputs channel_writer{.channel = context,
                                         .queue = std::move(webrtc_receiver),
                                         .stop_receiver = std::move(ends.stop_receiver),
                                         .peer_channel = std::move(peer_channel)};
  auto data_channel_writer =
      spawn_thread("OS->DC", kThreadStackSize,
                   thread_body(std::move(channel_writer), data_channel_writer_thread));
  // Unlike the two UDP threads, a failed start here is only logged; the threads already started
  // keep running.
  if (!data_channel_writer)
    LOG_ERROR("Unable to spawn: " + data_channel_writer.error().message);
  else
    registry.append(std::move(data_channel_writer).value());
  // Leaving releases the rest: the UDP queue sender kept for the monitor.
}

}  // namespace

DataChannelRegistration on_new_data_channel(const DataChannelHandlerState& state,
                                            std::shared_ptr<rtc::DataChannel> channel) {
  auto [udp_sender, udp_receiver] = SendQueue::create();
  // Shared as const by the open handler and the three threads of this channel.
  auto context = std::make_shared<const ChannelContext>(ChannelContext{
      .label = channel->label(),
      .id = channel->id(),
      .pinned_cores = state.pinned_cores,
      .timeout_count_max = state.timeout_count_max,
      .own_channel = state.own_channel,
  });
  LOG_INFO("New DataChannel " + context->label + " " + std::to_string(context->id));

  // Duplicates, so the state's sockets stay behind for the channels announced later.
  UdpSocket writer_socket = duplicate_or_stop(state.writer_socket);
  UdpSocket reader_socket = duplicate_or_stop(state.reader_socket);
  // The UDP queue sender is copied: one for the message handler, one kept in the ends for the
  // queue monitor.
  return DataChannelRegistration{
      .channel = std::move(channel),
      .context = std::move(context),
      .message_sender = udp_sender,
      .ends = {.udp_queue_sender = std::move(udp_sender),
               .udp_queue_receiver = std::move(udp_receiver),
               .stop_sender = state.stop_sender,
               .stop_receiver = state.stop_receiver,
               .exit_sender = state.exit_sender,
               .writer_socket = std::move(writer_socket),
               .reader_socket = std::move(reader_socket)},
  };
}

void register_data_channel_handlers(DataChannelRegistration registration) {
  rtc::DataChannel& channel = *registration.channel;
  ChannelEnds& ends = registration.ends;
  // Fresh duplicates for the open handler; the announce's own close when they are replaced.
  ends.writer_socket = duplicate_or_stop(ends.writer_socket);
  ends.reader_socket = duplicate_or_stop(ends.reader_socket);

  channel.on_close([] { on_data_channel_close(); });

  // Runs at most once; the ends leave with that run. The peer channel is held weakly: the
  // channel holds this handler and must not be kept alive by it.
  auto pending = std::make_shared<std::optional<ChannelEnds>>(std::move(ends));
  channel.on_open([context = registration.context, pending,
                   peer_channel = std::weak_ptr<rtc::DataChannel>(registration.channel)] {
    if (!pending->has_value()) return;
    // Moved out and reset before the threads start, so the handler keeps no sockets or signal ends
    // after its first run.
    ChannelEnds taken = std::move(**pending);
    pending->reset();
    on_data_channel_open(context, std::move(taken), peer_channel.lock());
  });

  // The is_text flag is ignored: text and binary messages are queued the same way.
  channel.on_message([sender = std::move(registration.message_sender)](
                         std::span<const std::byte> payload, bool /*is_text*/) mutable {
    // One copy, exactly the payload; a full or closed queue drops it without a word.
    (void)sender.try_put(DatagramBuffer{std::vector<std::byte>(payload.begin(), payload.end()), 0});
  });
}

void register_data_channel_announce_handler(rtc::PeerConnection& peer_connection,
                                            DataChannelHandlerState state) {
  // One shared state for the handler's whole life; each announce reads it and takes duplicates,
  // never moving anything out of it.
  auto shared = std::make_shared<DataChannelHandlerState>(std::move(state));
  peer_connection.on_data_channel([shared](std::shared_ptr<rtc::DataChannel> channel) {
    register_data_channel_handlers(on_new_data_channel(*shared, std::move(channel)));
  });
}

}  // namespace corvane
