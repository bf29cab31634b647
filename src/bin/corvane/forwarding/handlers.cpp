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

UdpSocket duplicate_or_stop(const UdpSocket& socket) {
  auto duplicate = socket.duplicate();
  if (!duplicate) fatal("", duplicate.error().message);
  return std::move(duplicate).value();
}

// What the open handler owns until it has run.
struct OpenState {
  PinnedCores pinned_cores;
  std::optional<std::uint64_t> timeout_count_max;
  SendQueue::Sender udp_queue_sender;
  SendQueue::Receiver udp_queue_receiver;
  StopChannel::Sender stop_sender;
  StopChannel::Receiver writer_stop_receiver;
  StopChannel::Receiver reader_stop_receiver;
  StopChannel::Receiver channel_writer_stop_receiver;
  ExitNotifier::Sender exit_sender;
  std::string label;
  std::uint16_t id;
  std::shared_ptr<rtc::DataChannel> own_channel;
  UdpSocket writer_socket;
  UdpSocket reader_socket;
  // Weak: the channel holds this handler, and must not be kept alive by it.
  std::weak_ptr<rtc::DataChannel> channel;
};

// Thread bodies must be copyable callables; their inputs own sockets, which are not.
template <class Inputs, class Body>
std::function<void()> thread_body(Inputs inputs, Body body) {
  return [shared = std::make_shared<Inputs>(std::move(inputs)), body] { body(std::move(*shared)); };
}

void on_data_channel_close() {
  LOG_INFO(std::string("[") + kRuntimeWord + " initial] + [WRTC -> UDP SQ] DC closed.");
}

void on_data_channel_open(OpenState state) {
  auto [webrtc_sender, webrtc_receiver] = SendQueue::create();

  // The monitor is optional: a failed start is ignored, and it is not registered.
  (void)spawn_thread("QueueMon", std::nullopt,
                     [webrtc = webrtc_sender, udp = state.udp_queue_sender] {
                       queue_monitor(webrtc, udp);
                     });

  LOG_INFO("Data channel '" + state.label + "'-'" + std::to_string(state.id) + "' open.");
  LOG_INFO("Spawning: UDP SQ -> UDP");

  ThreadRegistry& registry = ThreadRegistry::instance();

  UdpWriterInputs writer{state.pinned_cores,          state.timeout_count_max,
                         std::move(state.udp_queue_receiver), std::move(state.writer_stop_receiver),
                         state.stop_sender,           state.exit_sender,
                         std::move(state.writer_socket), state.own_channel};
  auto udp_writer = spawn_thread("UDP SQ -> UDP", kThreadStackSize,
                                 thread_body(std::move(writer), udp_writer_thread));
  if (!udp_writer) fatal("Unable to spawn: UDP SQ -> UDP", udp_writer.error().message);
  registry.append(std::move(udp_writer).value());

  UdpReaderInputs reader{state.pinned_cores,       state.timeout_count_max,
                         std::move(state.reader_stop_receiver), state.stop_sender,
                         std::move(webrtc_sender), state.exit_sender,
                         std::move(state.reader_socket)};
  auto udp_reader = spawn_thread("OS->DC", kThreadStackSize,
                                 thread_body(std::move(reader), udp_reader_thread));
  if (!udp_reader) fatal("Unable to spawn thread: UDP recv => WRTC SQ.", udp_reader.error().message);
  registry.append(std::move(udp_reader).value());

  DataChannelWriterInputs channel_writer{state.pinned_cores, std::move(webrtc_receiver),
                                         std::move(state.channel_writer_stop_receiver),
                                         state.own_channel, state.channel.lock()};
  auto data_channel_writer =
      spawn_thread("OS->DC", kThreadStackSize,
                   thread_body(std::move(channel_writer), data_channel_writer_thread));
  if (!data_channel_writer)
    LOG_ERROR("Unable to spawn: " + data_channel_writer.error().message);
  else
    registry.append(std::move(data_channel_writer).value());
  // The rest of the state (the UDP queue sender, the label, the own channel) goes here.
}

}  // namespace

DataChannelRegistration on_new_data_channel(const DataChannelHandlerState& state,
                                            std::shared_ptr<rtc::DataChannel> channel) {
  auto [udp_sender, udp_receiver] = SendQueue::create();
  std::string label = channel->label();
  const std::uint16_t id = channel->id();
  LOG_INFO("New DataChannel " + label + " " + std::to_string(id));

  UdpSocket first = duplicate_or_stop(state.first_socket);
  UdpSocket second = duplicate_or_stop(state.second_socket);
  return DataChannelRegistration{std::move(channel),
                                 std::move(label),
                                 id,
                                 state.pinned_cores,
                                 state.timeout_count_max,
                                 udp_sender,
                                 udp_sender,
                                 std::move(udp_receiver),
                                 state.stop_sender,
                                 state.stop_receiver,
                                 state.exit_sender,
                                 state.own_channel,
                                 std::move(first),
                                 std::move(second)};
}

void register_data_channel_handlers(DataChannelRegistration registration) {
  rtc::DataChannel& channel = *registration.channel;

  auto open_state = std::make_shared<std::optional<OpenState>>(OpenState{
      registration.pinned_cores,
      registration.timeout_count_max,
      std::move(registration.udp_queue_sender),
      std::move(registration.udp_queue_receiver),
      registration.stop_sender,
      registration.stop_receiver,
      registration.stop_receiver,
      registration.stop_receiver,
      registration.exit_sender,
      registration.label,
      registration.id,
      registration.own_channel,
      duplicate_or_stop(registration.first_socket),
      duplicate_or_stop(registration.second_socket),
      registration.channel,
  });

  channel.on_close([] { on_data_channel_close(); });
  // Runs at most once; the state leaves with that run.
  channel.on_open([open_state] {
    if (!open_state->has_value()) return;
    OpenState state = std::move(**open_state);
    open_state->reset();
    on_data_channel_open(std::move(state));
  });
  channel.on_message([sender = std::move(registration.udp_queue_message_sender)](
                         std::span<const std::byte> payload, bool /*is_text*/) mutable {
    // One copy, exactly the payload; a full or closed queue drops it without a word.
    (void)sender.try_put(DatagramBuffer{std::vector<std::byte>(payload.begin(), payload.end()), 0});
  });
  // Leaving closes the announce-time socket duplicates and drops the remaining ends.
}

void register_data_channel_announce_handler(rtc::PeerConnection& peer_connection,
                                            DataChannelHandlerState state) {
  auto shared = std::make_shared<DataChannelHandlerState>(std::move(state));
  peer_connection.on_data_channel([shared](std::shared_ptr<rtc::DataChannel> channel) {
    register_data_channel_handlers(on_new_data_channel(*shared, std::move(channel)));
  });
}

}  // namespace corvane
