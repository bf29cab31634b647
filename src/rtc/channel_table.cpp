/*
 * Tracks one association's data channels by stream id. Our channels wait in waiting_ until they
 * have an id and the association is up, then move to channels_, where incoming messages, DCEP
 * opens and acks, and stream resets find them. Remote channels enter channels_ directly from a
 * peer's open request. Their number is bounded by a count that also includes closed remote
 * channels the user still holds, kept as weak pointers. State changes go through DataChannelImpl,
 * which queues the user's events on events_.
 */
#include "rtc/channel_table.h"

#include <algorithm>

#include "rtc/dcep.h"
#include "support/log.h"

namespace corvane::rtc {

namespace {
constexpr std::string_view kTarget = "rtc";

void info(const std::string& message) { CORVANE_LOG_AT(log::Level::Info, kTarget, message); }
void warn(const std::string& message) { CORVANE_LOG_AT(log::Level::Warn, kTarget, message); }
}  // namespace

ChannelTable::ChannelTable(EventQueue& events, std::size_t max_remote_channels, Callbacks callbacks)
    : events_(events), max_remote_channels_(max_remote_channels), callbacks_(std::move(callbacks)) {}

void ChannelTable::start_ids(bool dtls_client) {
  // Set only once: even ids starting at 0 for the DTLS client, odd from 1 otherwise; stepping by 2
  // in assign_ids keeps that parity.
  if (!next_local_id_) next_local_id_ = dtls_client ? 0 : 1;
  assign_ids();
}

Result<void> ChannelTable::add_local(const std::shared_ptr<DataChannelImpl>& channel,
                                     SctpTransport* up_association) {
  if (auto id = channel->init().negotiated_id) {
    if (channels_.contains(*id)) return Error{"data channel id already in use"};
    channel->assign_id(*id);
  }
  waiting_.push_back(channel);
  // Queued first so that assign_ids gives it an id along with the others; before start_ids it
  // stays without one.
  if (next_local_id_) assign_ids();
  if (up_association) {
    waiting_.pop_back();
    open_local(channel, *up_association);
  }
  return {};
}

void ChannelTable::association_up(SctpTransport& sctp) {
  // Taken out of waiting_ first; a channel closed while it waited is no longer Connecting, and
  // open_local drops it.
  for (auto& channel : std::exchange(waiting_, {})) open_local(channel, sctp);
}

void ChannelTable::open_local(const std::shared_ptr<DataChannelImpl>& channel, SctpTransport& sctp) {
  if (channel->state() != DataChannelImpl::State::Connecting) return;
  channels_[channel->id()] = channel;
  const auto& init = channel->init();
  // A pre-agreed id needs no DCEP handshake: both peers already know the channel, so it opens now.
  if (init.negotiated_id) {
    channel->open(events_);
    return;
  }
  auto open = encode_dcep_open(make_dcep_open(channel->label(), init.protocol, init.ordered,
                                              init.max_retransmits, init.max_packet_life_time));
  // The channel stays Connecting until the peer's ACK, or its first data, arrives; a failed send
  // is only logged and leaves it registered.
  if (sctp.send(channel->id(), kPpidDcep, open, false, {}) != SctpTransport::SendStatus::Sent)
    info("could not send the open request of data channel " + channel->label());
}

void ChannelTable::handle_message(SctpTransport& sctp, std::uint16_t stream, std::uint32_t ppid,
                                  std::vector<std::byte> message) {
  if (ppid == kPpidDcep) {
    handle_dcep(sctp, stream, message);
    return;
  }
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  auto& channel = *it->second;
  // Data before the ACK (possible on unordered channels) implies it.
  channel.open(events_);
  bool text = false;
  switch (ppid) {
    case kPpidString:
    case kPpidStringPartial:
      text = true;
      break;
    case kPpidStringEmpty:
      text = true;
      message.clear();  // sent as one byte, since SCTP carries no empty message
      break;
    case kPpidBinaryEmpty:
      message.clear();
      break;
    case kPpidBinary:
    case kPpidBinaryPartial:
      break;
    default:
      return;  // not a data-channel payload
  }
  channel.receive(std::move(message), text, events_);
}

void ChannelTable::handle_dcep(SctpTransport& sctp, std::uint16_t stream, std::span<const std::byte> message) {
  // Ack and Open are acted on; any other first byte, or an empty message, is ignored.
  auto type = dcep_message_type(message);
  if (type == DcepMessageType::Ack) {
    auto it = channels_.find(stream);
    if (it != channels_.end()) it->second->open(events_);
    return;
  }
  if (type == DcepMessageType::Open) accept_remote(sctp, stream, message);
}

void ChannelTable::accept_remote(SctpTransport& sctp, std::uint16_t stream, std::span<const std::byte> message) {
  auto open = parse_dcep_open(message);
  if (!open) {
    info("ignoring a data channel open request: " + open.error().message);
    return;
  }
  if (channels_.contains(stream)) {
    info("ignoring a data channel open request for stream " + std::to_string(stream) + " in use");
    return;
  }
  // The limit counts remote channels on the association plus closed ones still held; a refused
  // request gets its stream reset instead of an ACK.
  if (remote_channels() >= max_remote_channels_) {
    // Each channel costs the user threads and sockets: refuse rather than let a peer exhaust them.
    warn("refusing data channel " + open.value().label + " on stream " + std::to_string(stream) + ": " +
         std::to_string(max_remote_channels_) +
         " data channels of the remote peer are open or not yet released");
    sctp.reset_stream(stream);
    return;
  }
  DataChannelInit init;
  init.ordered = open.value().ordered();
  init.max_retransmits = open.value().max_retransmits();
  init.max_packet_life_time = open.value().max_packet_life_time();
  init.protocol = open.value().protocol;
  auto channel = callbacks_.make_remote(open.value().label, std::move(init));
  // The peer chose the stream, so the channel's id is that stream rather than one of ours.
  channel->assign_id(stream);
  channels_[stream] = channel;
  sctp.send(stream, kPpidDcep, encode_dcep_ack(), false, {});
  info("remote data channel " + channel->label() + " on stream " + std::to_string(stream));
  // Announced first, so that the user's handlers are in place when it opens.
  callbacks_.on_remote_channel(channel);
  channel->open(events_);
}

void ChannelTable::incoming_reset(SctpTransport& sctp, std::uint16_t stream) {
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  // The peer closed its side: close ours in turn, then the channel is gone.
  if (it->second->state() != DataChannelImpl::State::Closing) sctp.reset_stream(stream);
  remove(stream);
}

void ChannelTable::outgoing_reset(std::uint16_t stream) {
  auto it = channels_.find(stream);
  // Only a reset we started through close() ends the channel here; after a reset answering the
  // peer's, incoming_reset has already removed it.
  if (it != channels_.end() && it->second->state() == DataChannelImpl::State::Closing) remove(stream);
}

bool ChannelTable::close(DataChannelImpl& channel, SctpTransport* sctp) {
  auto state = channel.state();
  if (state == DataChannelImpl::State::Closing || state == DataChannelImpl::State::Closed) return false;
  auto it = channels_.find(channel.id());
  // Compared by identity, not only by id: a channel still without an id reads 0, which may be
  // another channel's stream.
  bool on_association = it != channels_.end() && it->second.get() == &channel;
  // Deferred: this returns false, and the channel closes when outgoing_reset reports the reset
  // done.
  if (on_association && sctp && sctp->is_up()) {
    channel.start_closing();
    sctp->reset_stream(channel.id());
    return false;
  }
  // Never opened on the association, or the association is gone: closed at once.
  channel.close(events_);
  std::erase_if(waiting_, [&](const auto& c) { return c.get() == &channel; });
  if (on_association) {
    leave(it->second);
    channels_.erase(it);
  }
  return true;
}

void ChannelTable::close_all() {
  for (auto& [id, channel] : channels_) {
    channel->close(events_);
    // Remote channels the user still holds keep counting against the limit after this.
    leave(channel);
  }
  channels_.clear();
}

void ChannelTable::tear_down() {
  for (auto& [id, channel] : channels_) channel->close_quietly();
  for (auto& channel : waiting_) channel->close_quietly();
}

void ChannelTable::remove(std::uint16_t stream) {
  // Extracted first, so the channel is out of the table before its close event is queued.
  auto node = channels_.extract(stream);
  if (!node) return;
  node.mapped()->close(events_);
  leave(node.mapped());
}

void ChannelTable::leave(const std::shared_ptr<DataChannelImpl>& channel) {
  // Held weakly: the count drops once the user's last shared handle goes.
  if (channel->remote()) unreleased_remote_.push_back(channel);
}

void ChannelTable::assign_ids() {
  auto in_use = [&](std::uint16_t id) {
    if (channels_.contains(id)) return true;
    return std::ranges::any_of(waiting_, [&](const auto& c) { return c->has_id() && c->id() == id; });
  };
  for (auto& channel : waiting_) {
    if (channel->has_id()) continue;
    while (in_use(*next_local_id_)) *next_local_id_ += 2;
    channel->assign_id(*next_local_id_);
    *next_local_id_ += 2;
  }
}

std::size_t ChannelTable::remote_channels() {
  // What the user serves a channel with may outlive the channel by far: a closed channel counts
  // until the user's last handle to it is gone, or a peer could open and close without end.
  std::erase_if(unreleased_remote_, [](const auto& channel) { return channel.expired(); });
  return unreleased_remote_.size() +
         static_cast<std::size_t>(
             std::ranges::count_if(channels_, [](const auto& entry) { return entry.second->remote(); }));
}

}  // namespace corvane::rtc
