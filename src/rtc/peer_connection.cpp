#include "rtc/peer_connection.h"

#include <openssl/rand.h>

#include <array>

#include "rtc/dcep.h"
#include "rtc/glib_log.h"
#include "rtc/nice_transport.h"
#include "rtc/peer_connection_impl.h"
#include "support/log.h"

namespace corvane::rtc {

namespace {
constexpr std::string_view kTarget = "rtc";
constexpr guint kTickMilliseconds = 10;
constexpr std::uint16_t kSctpPort = 5000;
constexpr int kDatagramsPerWake = 4;
constexpr std::size_t kOurMaxMessageSize = SctpTransport::kMaxMessageSize;

void info(const std::string& message) { CORVANE_LOG_AT(log::Level::Info, kTarget, message); }

constexpr std::array<std::string_view, 7> kStateWords = {
    "Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed"};

bool terminal(PeerConnectionState state) {
  return state == PeerConnectionState::Failed || state == PeerConnectionState::Closed;
}
}  // namespace

std::string_view to_string(PeerConnectionState state) {
  return kStateWords[static_cast<std::size_t>(state)];
}

std::mutex& io_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::shared_ptr<PeerConnection>> PeerConnection::create(PeerConnectionConfiguration configuration,
                                                               Runtime& runtime) {
  route_glib_logging();
  NiceTransport::Options ice;
  ice.servers = std::move(configuration.ice_servers);
  ice.host_address = std::move(configuration.host_candidate_address);
  ice.host_port = configuration.host_candidate_port;

  auto certificate = Certificate::generate();
  if (!certificate) return certificate.error();
  PeerConnectionImpl::Options options;
  options.make_ice = [context = runtime.context(), ice = std::move(ice)](
                         IceTransport::Callbacks callbacks) -> Result<std::unique_ptr<IceTransport>> {
    auto made = NiceTransport::create(context, ice, std::move(callbacks));
    if (!made) return made.error();
    return std::unique_ptr<IceTransport>(std::move(made.value()));
  };
  auto pc = std::make_shared<PeerConnectionImpl>(runtime, std::move(certificate.value()), std::move(options));
  auto started = pc->start();
  if (!started) return started.error();
  return std::shared_ptr<PeerConnection>(std::move(pc));
}

PeerConnectionImpl::PeerConnectionImpl(Runtime& runtime, Certificate certificate, Options options)
    : runtime_(runtime), certificate_(std::move(certificate)), options_(std::move(options)) {
  gathering_future_ = gathering_promise_.get_future().share();
  RAND_bytes(reinterpret_cast<unsigned char*>(&session_id_), sizeof session_id_);
  session_id_ &= 0x3fffffffffffffffULL;
}

Result<void> PeerConnectionImpl::start() {
  return runtime_.invoke([&]() -> Result<void> {
    IceTransport::Callbacks callbacks;
    callbacks.on_state = [this](IceTransport::State s) { handle_ice_state(s); };
    callbacks.on_datagram = [this](std::span<const std::byte> d, IceTransport::Clock::time_point received) {
      handle_datagram(d, received);
    };
    callbacks.on_gathering_done = [this] { handle_gathering_done(); };
    auto ice = options_.make_ice(std::move(callbacks));
    if (!ice) return ice.error();
    ice_ = std::move(ice.value());

    tick_source_ = g_timeout_source_new(kTickMilliseconds);
    g_source_set_callback(
        tick_source_,
        [](gpointer data) -> gboolean {
          static_cast<PeerConnectionImpl*>(data)->handle_tick();
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(tick_source_, runtime_.context());
    return {};
  });
}

PeerConnectionImpl::~PeerConnectionImpl() {
  runtime_.invoke([this] {
    {
      Lock lock(io_mutex());
      torn_down_ = true;
      if (!terminal(state_.load())) state_.store(PeerConnectionState::Closed);
      for (auto& [id, channel] : channels_) channel->set_state(DataChannelImpl::State::Closed);
      for (auto& channel : local_channels_) channel->set_state(DataChannelImpl::State::Closed);
      sctp_.reset();  // aborts the association
      if (dtls_) dtls_->close();
      dtls_.reset();
      writable_.notify_all();
    }
    if (tick_source_) {
      g_source_destroy(tick_source_);
      g_source_unref(tick_source_);
      tick_source_ = nullptr;
    }
    ice_.reset();
  });
}

// ---- public operations ---------------------------------------------------------------------

Result<std::shared_ptr<DataChannel>> PeerConnectionImpl::create_data_channel(std::string label,
                                                                             DataChannelInit init) {
  if (label.size() > 0xffff || init.protocol.size() > 0xffff)
    return Error{"data channel label or protocol too long"};
  if (init.max_retransmits && init.max_packet_life_time)
    return Error{"a data channel takes max_retransmits or max_packet_life_time, not both"};
  auto channel = std::make_shared<DataChannelImpl>(weak_from_this(), std::move(label), init, false);
  return runtime_.invoke([&]() -> Result<std::shared_ptr<DataChannel>> {
    Lock lock(io_mutex());
    if (torn_down_ || terminal(state_.load())) return Error{"the peer connection is closed"};
    if (init.negotiated_id) {
      if (channels_.contains(*init.negotiated_id)) return Error{"data channel id already in use"};
      channel->set_id(*init.negotiated_id);
    }
    local_channels_.push_back(channel);
    if (offer_) assign_ids_locked();
    if (sctp_ && sctp_->is_up()) {
      local_channels_.pop_back();
      open_local_channel_locked(channel);
    }
    return std::shared_ptr<DataChannel>(channel);
  });
}

void PeerConnectionImpl::on_state_change(std::function<void(PeerConnectionState)> callback) {
  run_on_worker([this, callback = std::move(callback)]() mutable { state_callback_ = std::move(callback); });
}

void PeerConnectionImpl::on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
  run_on_worker([this, callback = std::move(callback)]() mutable {
    channel_callback_ = std::move(callback);
    if (!channel_callback_) return;
    auto held = std::move(unclaimed_channels_);
    unclaimed_channels_.clear();
    for (auto& channel : held) channel_callback_(channel);
  });
}

Result<void> PeerConnectionImpl::set_remote_description(const SessionDescription& offer) {
  if (offer.type != SdpType::Offer) return Error{"only an offer can be applied as remote description"};
  auto parsed = parse_offer(offer.sdp);
  if (!parsed) return parsed.error();
  return runtime_.invoke([&]() -> Result<void> {
    Lock lock(io_mutex());
    if (torn_down_) return Error{"the peer connection is closed"};
    if (offer_) return Error{"a remote description is already applied"};
    offer_ = std::move(parsed.value());
    // The offerer normally leaves the choice to us (actpass): we take the DTLS client role.
    dtls_client_ = answer_setup(offer_->setup) == DtlsSetup::Active;
    assign_ids_locked();
    return {};
  });
}

Result<SessionDescription> PeerConnectionImpl::create_answer() {
  return runtime_.invoke([&]() -> Result<SessionDescription> {
    Lock lock(io_mutex());
    if (!offer_) return Error{"no remote offer to answer"};
    return answer_locked(false);
  });
}

std::shared_future<void> PeerConnectionImpl::gathering_complete() { return gathering_future_; }

Result<void> PeerConnectionImpl::set_local_description(const SessionDescription& answer) {
  if (answer.type != SdpType::Answer) return Error{"only an answer can be applied as local description"};
  return runtime_.invoke([&]() -> Result<void> {
    {
      Lock lock(io_mutex());
      if (!offer_) return Error{"no remote offer to answer"};
      if (local_applied_) return Error{"a local description is already applied"};
      local_applied_ = true;
      DtlsTransport::Callbacks callbacks;
      callbacks.send_datagram = [this](std::span<const std::byte> d) {
        if (!consent_lost_) ice_->send(d);
      };
      callbacks.on_connected = [this] {
        last_authenticated_ = Clock::now();
        dtls_connected_locked();
      };
      callbacks.on_data = [this](std::span<const std::byte> d, Clock::time_point received) {
        last_authenticated_ = received;
        if (sctp_) sctp_->handle_packet(d);
      };
      callbacks.on_close_notify = [this] {
        connection_lost_locked(PeerConnectionState::Disconnected, "the remote peer closed DTLS");
      };
      callbacks.on_failed = [this](std::string reason) {
        connection_lost_locked(PeerConnectionState::Failed, reason);
      };
      auto dtls = DtlsTransport::create(certificate_,
                                        dtls_client_ ? DtlsTransport::Role::Client : DtlsTransport::Role::Server,
                                        offer_->fingerprints, std::move(callbacks));
      if (!dtls) return dtls.error();
      dtls_ = std::move(dtls.value());
      dtls_->start();
      set_state_locked(PeerConnectionState::Connecting);
    }
    auto gathered = ice_->gather();
    if (gathered) gathered = ice_->set_remote(offer_->ice_ufrag, offer_->ice_pwd, offer_->candidates);
    dispatch_events();
    return gathered;
  });
}

std::optional<SessionDescription> PeerConnectionImpl::local_description() {
  return runtime_.invoke([&]() -> std::optional<SessionDescription> {
    Lock lock(io_mutex());
    if (!offer_ || !local_applied_) return std::nullopt;
    return answer_locked(true);
  });
}

SessionDescription PeerConnectionImpl::answer_locked(bool with_candidates) const {
  AnswerParameters params;
  params.ice_ufrag = ice_->local_ufrag();
  params.ice_pwd = ice_->local_pwd();
  params.fingerprint = {"sha-256", certificate_.sha256_fingerprint()};
  params.setup = dtls_client_ ? DtlsSetup::Active : DtlsSetup::Passive;
  params.sctp_port = kSctpPort;
  params.max_message_size = kOurMaxMessageSize;
  if (with_candidates) params.candidates = ice_->local_candidates();
  params.session_id = session_id_;
  return SessionDescription{SdpType::Answer, write_answer(*offer_, params)};
}

void PeerConnectionImpl::run_on_worker(std::function<void()> task) { runtime_.invoke(std::move(task)); }

void PeerConnectionImpl::post_to_worker(std::function<void()> task) {
  runtime_.post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task();
  });
}

// ---- sending and closing from any thread ---------------------------------------------------

Result<void> PeerConnectionImpl::send_on(DataChannelImpl& channel, std::span<const std::byte> message) {
  bool on_worker = runtime_.on_worker();
  Lock lock(io_mutex());
  return send_locked(lock, on_worker, channel, message);
}

Result<void> PeerConnectionImpl::send_batch_on(DataChannelImpl& channel,
                                               std::span<const std::span<const std::byte>> messages) {
  bool on_worker = runtime_.on_worker();
  Lock lock(io_mutex());
  Result<void> first_failure;
  if (sctp_) sctp_->begin_batch();
  for (auto message : messages) {
    auto sent = send_locked(lock, on_worker, channel, message);
    if (!sent && first_failure) first_failure = std::move(sent);
  }
  if (sctp_) sctp_->end_batch();
  return first_failure;
}

Result<void> PeerConnectionImpl::send_locked(Lock& lock, bool on_worker, DataChannelImpl& channel,
                                             std::span<const std::byte> message) {
  std::array<std::byte, 1> empty_marker{std::byte{0}};
  std::uint32_t ppid = message.empty() ? kPpidBinaryEmpty : kPpidBinary;
  std::span<const std::byte> payload = message.empty() ? std::span<const std::byte>(empty_marker) : message;
  for (;;) {
    if (channel.state() != DataChannelImpl::State::Open) return Error{"the data channel is not open"};
    if (!sctp_ || sctp_->is_closed() || torn_down_) return Error{"the SCTP association is gone"};
    std::size_t limit = offer_ && offer_->max_message_size != 0 ? offer_->max_message_size : SIZE_MAX;
    if (message.size() > limit) return Error{"message larger than the remote peer accepts"};
    auto status = sctp_->send(channel.id(), ppid, payload, !channel.ordered(), channel.reliability());
    if (status == SctpTransport::SendStatus::Sent) return {};
    if (status == SctpTransport::SendStatus::Failed) return Error{"SCTP refused the message"};
    if (on_worker) return Error{"the SCTP send buffer is full"};
    // Nothing is held across the wait: the lock goes to the worker meanwhile.
    bool batching = sctp_->batching();
    if (batching) sctp_->end_batch();
    // Wait for room: the worker wakes us after every inbound packet and on loss of the link.
    ++waiting_senders_;
    writable_.wait_for(lock, std::chrono::milliseconds(100));
    --waiting_senders_;
    if (batching && sctp_) sctp_->begin_batch();
  }
}

Result<void> PeerConnectionImpl::close_channel(DataChannelImpl& channel) {
  Lock lock(io_mutex());
  auto state = channel.state();
  if (state == DataChannelImpl::State::Closing || state == DataChannelImpl::State::Closed) return {};
  auto self = channel.shared_from_this();
  bool on_association = channels_.contains(channel.id()) && channels_[channel.id()] == self;
  if (on_association && sctp_ && sctp_->is_up() && !sctp_->is_closed()) {
    channel.set_state(DataChannelImpl::State::Closing);
    sctp_->reset_stream(channel.id());
    return {};
  }
  // Never opened on the association, or the association is gone: closed at once.
  channel.set_state(DataChannelImpl::State::Closed);
  std::erase(local_channels_, self);
  if (on_association) channels_.erase(channel.id());
  queue([self] { self->fire_close(); });
  lock.unlock();
  post_to_worker([this] { dispatch_events(); });
  return {};
}

// ---- worker entry points -------------------------------------------------------------------

void PeerConnectionImpl::handle_datagram(std::span<const std::byte> datagram, Clock::time_point received) {
  {
    Lock lock(io_mutex());
    if (torn_down_) return;
    last_receive_ = received;
    if (dtls_) dtls_->handle_datagram(datagram, received);
    // Blocked senders wake after every few acknowledgements rather than each one: a wake-up
    // costs more than the room one acknowledgement frees. The tick wakes them too.
    if (waiting_senders_ > 0 && ++datagrams_since_wake_ >= kDatagramsPerWake) {
      datagrams_since_wake_ = 0;
      writable_.notify_all();
    }
  }
  dispatch_events();
}

void PeerConnectionImpl::handle_ice_state(IceTransport::State ice_state) {
  {
    Lock lock(io_mutex());
    if (torn_down_) return;
    switch (ice_state) {
      case IceTransport::State::Connected:
        info("ICE connected");
        last_receive_ = Clock::now();
        if (dtls_) dtls_->transport_ready();
        break;
      case IceTransport::State::Failed:
        connection_lost_locked(PeerConnectionState::Failed, "ICE failed");
        break;
      default:
        break;
    }
  }
  dispatch_events();
}

void PeerConnectionImpl::handle_gathering_done() {
  {
    Lock lock(io_mutex());
    if (gathered_) return;
    gathered_ = true;
  }
  info("ICE gathering complete");
  gathering_promise_.set_value();
}

void PeerConnectionImpl::handle_tick() {
  {
    Lock lock(io_mutex());
    if (torn_down_) return;
    if (dtls_) dtls_->tick();
    if (sctp_) sctp_->tick();
    auto now = Clock::now();
    auto state = state_.load();
    if (state == PeerConnectionState::Connected && now - last_receive_ > options_.silence_limit)
      connection_lost_locked(PeerConnectionState::Disconnected, "nothing heard from the remote peer");
    if ((state == PeerConnectionState::Connected || state == PeerConnectionState::Disconnected) &&
        !consent_lost_ && now - last_authenticated_ > options_.consent_lifetime) {
      consent_lost_ = true;
      connection_lost_locked(PeerConnectionState::Failed, "ICE consent lost");
    }
    if (waiting_senders_ > 0) writable_.notify_all();
  }
  dispatch_events();
}

void PeerConnectionImpl::dispatch_events() {
  for (;;) {
    std::vector<std::function<void()>> events;
    {
      Lock lock(io_mutex());
      events.swap(events_);
      open_batch_.reset();  // its event is on its way: nothing more joins it
    }
    if (events.empty()) return;
    for (auto& event : events) event();
  }
}

// ---- locked helpers ------------------------------------------------------------------------

void PeerConnectionImpl::queue(std::function<void()> event) {
  open_batch_.reset();  // a later message must not overtake this event
  events_.push_back(std::move(event));
}

void PeerConnectionImpl::set_state_locked(PeerConnectionState next) {
  auto current = state_.load();
  if (current == next || terminal(current)) return;
  if (current == PeerConnectionState::Disconnected && next != PeerConnectionState::Failed) return;
  state_.store(next);
  queue([this, next] {
    if (state_callback_) state_callback_(next);
  });
}

void PeerConnectionImpl::dtls_connected_locked() {
  info("DTLS handshake complete");
  SctpTransport::Callbacks callbacks;
  callbacks.send_packet = [this](std::span<const std::byte> p) {
    if (dtls_) dtls_->send(p);
  };
  callbacks.on_connected = [this] { sctp_connected_locked(); };
  callbacks.on_closed = [this](std::string reason) {
    connection_lost_locked(PeerConnectionState::Disconnected, reason);
  };
  callbacks.on_message = [this](std::uint16_t stream, std::uint32_t ppid, std::vector<std::byte> m) {
    handle_sctp_message_locked(stream, ppid, std::move(m));
  };
  callbacks.on_incoming_reset = [this](std::uint16_t stream) {
    auto it = channels_.find(stream);
    if (it == channels_.end()) return;
    // The peer closed its side: close ours in turn, then the channel is gone.
    if (it->second->state() != DataChannelImpl::State::Closing) sctp_->reset_stream(stream);
    channel_closed_locked(stream);
  };
  callbacks.on_outgoing_reset = [this](std::uint16_t stream) {
    auto it = channels_.find(stream);
    if (it != channels_.end() && it->second->state() == DataChannelImpl::State::Closing)
      channel_closed_locked(stream);
  };
  auto sctp = SctpTransport::create(kSctpPort, offer_->sctp_port, std::move(callbacks));
  if (!sctp) {
    connection_lost_locked(PeerConnectionState::Failed, sctp.error().message);
    return;
  }
  sctp_ = std::move(sctp.value());
  set_state_locked(PeerConnectionState::Connected);
  auto connected = sctp_->connect();
  if (!connected) connection_lost_locked(PeerConnectionState::Failed, connected.error().message);
}

void PeerConnectionImpl::sctp_connected_locked() {
  info("SCTP association up");
  auto pending = std::move(local_channels_);
  local_channels_.clear();
  for (auto& channel : pending) open_local_channel_locked(channel);
}

void PeerConnectionImpl::open_local_channel_locked(const std::shared_ptr<DataChannelImpl>& channel) {
  if (channel->state() != DataChannelImpl::State::Connecting) return;
  channels_[channel->id()] = channel;
  if (channel->init().negotiated_id) {
    channel->set_state(DataChannelImpl::State::Open);
    queue([channel] { channel->fire_open(); });
    return;
  }
  const auto& init = channel->init();
  auto open = encode_dcep_open(make_dcep_open(channel->label(), init.protocol, init.ordered,
                                              init.max_retransmits, init.max_packet_life_time));
  if (sctp_->send(channel->id(), kPpidDcep, open, false, {}) != SctpTransport::SendStatus::Sent)
    info("could not send the open request of data channel " + channel->label());
}

void PeerConnectionImpl::handle_sctp_message_locked(std::uint16_t stream, std::uint32_t ppid,
                                                     std::vector<std::byte> message) {
  if (ppid == kPpidDcep) {
    handle_dcep_locked(stream, message);
    return;
  }
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  auto channel = it->second;
  if (channel->state() == DataChannelImpl::State::Connecting) {
    // Data before the ACK (possible on unordered channels) implies it.
    channel->set_state(DataChannelImpl::State::Open);
    queue([channel] { channel->fire_open(); });
  }
  bool text = false;
  switch (ppid) {
    case kPpidString:
    case kPpidStringPartial:
      text = true;
      break;
    case kPpidStringEmpty:
      text = true;
      message.clear();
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
  if (open_batch_ && open_batch_->channel == channel) {
    open_batch_->messages.emplace_back(std::move(message), text);
    return;
  }
  auto batch = std::make_shared<MessageBatch>();
  batch->channel = std::move(channel);
  batch->messages.emplace_back(std::move(message), text);
  queue([batch] {
    for (const auto& [payload, is_text] : batch->messages) batch->channel->fire_message(payload, is_text);
  });
  open_batch_ = std::move(batch);
}

void PeerConnectionImpl::handle_dcep_locked(std::uint16_t stream, std::span<const std::byte> message) {
  auto type = dcep_message_type(message);
  if (type == DcepMessageType::Ack) {
    auto it = channels_.find(stream);
    if (it != channels_.end() && it->second->state() == DataChannelImpl::State::Connecting) {
      auto channel = it->second;
      channel->set_state(DataChannelImpl::State::Open);
      queue([channel] { channel->fire_open(); });
    }
    return;
  }
  if (type != DcepMessageType::Open) return;
  auto open = parse_dcep_open(message);
  if (!open) {
    info("ignoring a data channel open request: " + open.error().message);
    return;
  }
  if (channels_.contains(stream)) {
    info("ignoring a data channel open request for stream " + std::to_string(stream) + " in use");
    return;
  }
  DataChannelInit init;
  init.ordered = open.value().ordered();
  init.max_retransmits = open.value().max_retransmits();
  init.max_packet_life_time = open.value().max_packet_life_time();
  init.protocol = open.value().protocol;
  auto channel = std::make_shared<DataChannelImpl>(weak_from_this(), open.value().label, init, true);
  channel->set_id(stream);
  channels_[stream] = channel;
  sctp_->send(stream, kPpidDcep, encode_dcep_ack(), false, {});
  info("remote data channel " + channel->label() + " on stream " + std::to_string(stream));
  // Announce first, so the handlers are in place; then it opens.
  queue([this, channel] {
    if (channel_callback_)
      channel_callback_(channel);
    else
      unclaimed_channels_.push_back(channel);
  });
  channel->set_state(DataChannelImpl::State::Open);
  queue([channel] { channel->fire_open(); });
}

void PeerConnectionImpl::channel_closed_locked(std::uint16_t stream) {
  auto it = channels_.find(stream);
  if (it == channels_.end()) return;
  auto channel = it->second;
  channels_.erase(it);
  channel->set_state(DataChannelImpl::State::Closed);
  queue([channel] { channel->fire_close(); });
}

void PeerConnectionImpl::connection_lost_locked(PeerConnectionState next, const std::string& reason) {
  auto before = state_.load();
  set_state_locked(next);
  if (state_.load() != before) info("peer connection " + std::string(to_string(next)) + ": " + reason);
  for (auto& [id, channel] : channels_) {
    if (channel->state() == DataChannelImpl::State::Closed) continue;
    channel->set_state(DataChannelImpl::State::Closed);
    queue([channel = channel] { channel->fire_close(); });
  }
  channels_.clear();
  writable_.notify_all();
}

void PeerConnectionImpl::assign_ids_locked() {
  // RFC 8832: the DTLS client takes even stream ids, the server odd ones.
  if (!ids_started_) {
    next_local_id_ = dtls_client_ ? 0 : 1;
    ids_started_ = true;
  }
  auto in_use = [&](std::uint16_t id) {
    if (channels_.contains(id)) return true;
    for (auto& c : local_channels_)
      if (c->has_id() && c->id() == id) return true;
    return false;
  };
  for (auto& channel : local_channels_) {
    if (channel->has_id()) continue;
    while (in_use(next_local_id_)) next_local_id_ += 2;
    channel->set_id(next_local_id_);
    next_local_id_ += 2;
  }
}

}  // namespace corvane::rtc
