/*
 * Implements the answering peer connection that ties ICE, DTLS, SCTP and the channel table
 * together. Incoming datagrams go from the ICE callbacks to DTLS, then to SCTP, then to the
 * channel table; outgoing messages take the reverse path through send_locked, the SCTP send_packet
 * callback, DTLS and ICE send. Transport work runs under io_mutex(), and every state change or
 * remote channel is queued in events_ and run by dispatch_events once the lock is released. A 10
 * ms GLib timer drives the DTLS and SCTP timers, the keep-alive questions and the consent check.
 * Calls must come in order: set_remote_description, then create_answer, then
 * set_local_description, which builds DTLS and starts gathering.
 */
#include "rtc/peer_connection.h"

#include <openssl/rand.h>

#include <algorithm>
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
// Used as the local SCTP port and also advertised as the port in the answer.
constexpr std::uint16_t kSctpPort = 5000;

void info(const std::string& message) { CORVANE_LOG_AT(log::Level::Info, kTarget, message); }

// Indexed by the enum's underlying value, so the order must match PeerConnectionState's
// declaration, with Unspecified at 0.
constexpr std::array<std::string_view, 7> kStateWords = {
    "Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed"};

bool terminal(PeerConnectionState state) {
  return state == PeerConnectionState::Failed || state == PeerConnectionState::Closed;
}

// The connection's legal state changes, all in one place:
//   new → connecting → connected → disconnected → failed, skipping ahead allowed;
//   failed and closed are final; closed is reached only by destroying the connection.
bool may_change(PeerConnectionState from, PeerConnectionState to) {
  // Refusing from == to keeps duplicate callbacks away. For example, Disconnected→Connected is
  // refused, Disconnected→Failed is allowed, and New→Disconnected is allowed.
  if (from == to || terminal(from)) return false;
  if (to == PeerConnectionState::Closed) return true;
  if (from == PeerConnectionState::Disconnected) return to == PeerConnectionState::Failed;
  return true;
}
}  // namespace

std::string_view to_string(PeerConnectionState state) {
  // No range check: only the seven declared enum values may be passed.
  return kStateWords[static_cast<std::size_t>(state)];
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
  options.max_remote_channels = configuration.max_remote_channels;
  // Clamps the advertised size to the SCTP layer's limit. For example, 1 MiB configured becomes
  // SctpTransport::kMaxMessageSize.
  options.max_message_size = std::min(configuration.max_message_size, SctpTransport::kMaxMessageSize);
  // The ICE arrival stamps and the connection's timers must read one clock, because the consent
  // and silence checks subtract one from the other.
  ice.now = options.now;
  // The factory holds runtime by reference, so the runtime must outlive every connection made
  // here.
  options.make_ice = [&runtime, ice = std::move(ice)](
                         IceTransport::Callbacks callbacks) -> Result<std::unique_ptr<IceTransport>> {
    auto made = NiceTransport::create(runtime, ice, std::move(callbacks));
    if (!made) return made.error();
    return std::unique_ptr<IceTransport>(std::move(made.value()));
  };
  auto pc = std::make_shared<PeerConnectionImpl>(runtime, std::move(certificate.value()), std::move(options));
  // If start fails, pc is dropped here and its destructor runs the teardown on the worker.
  auto started = pc->start();
  if (!started) return started.error();
  return std::shared_ptr<PeerConnection>(std::move(pc));
}

PeerConnectionImpl::PeerConnectionImpl(Runtime& runtime, Certificate certificate, Options options)
    : runtime_(runtime),
      certificate_(std::move(certificate)),
      options_(std::move(options)),
      channels_(events_, options_.max_remote_channels,
                {.make_remote =
                     [this](std::string label, DataChannelInit init) {
                       // Remote channels are built with true where create_data_channel passes
                       // false. Each holds only a weak pointer back to the connection.
                       return std::make_shared<DataChannelImpl>(weak_from_this(), std::move(label),
                                                                std::move(init), true);
                     },
                 .on_remote_channel =
                     [this](std::shared_ptr<DataChannelImpl> channel) {
                       // The hand-off runs from dispatch_events outside the lock. With no callback
                       // yet, the channel is kept in unclaimed_channels_ until on_data_channel
                       // registers one.
                       events_.push([this, channel = std::move(channel)] {
                         if (channel_callback_)
                           channel_callback_(channel);
                         else
                           unclaimed_channels_.push_back(channel);
                       });
                     }}) {
  // The shared future is made once, so gathering_complete can hand out copies while the promise
  // stays private.
  gathering_future_ = gathering_promise_.get_future().share();
  RAND_bytes(reinterpret_cast<unsigned char*>(&session_id_), sizeof session_id_);
  // Clears the top two bits, so the random session id is always below 2^62.
  session_id_ &= 0x3fffffffffffffffULL;
}

Result<void> PeerConnectionImpl::start() {
  // Runs on the worker because the ICE callbacks and the tick timer must live on the runtime's
  // GLib context. Both capture the raw this, and the destructor removes both.
  return runtime_.invoke([&]() -> Result<void> {
    IceTransport::Callbacks callbacks;
    callbacks.on_state = [this](IceTransport::State s) { handle_ice_state(s); };
    callbacks.on_datagram = [this](std::span<const std::byte> d, Clock::time_point received) {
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
          // The timer keeps firing until the destructor destroys the source.
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(tick_source_, runtime_.context());
    return {};
  });
}

PeerConnectionImpl::~PeerConnectionImpl() {
  // Order matters here. Closed is set first, which wakes the blocked senders and queues no
  // callback. SCTP goes before DTLS, since its send_packet callback writes through dtls_. The
  // timer is removed before ice_, so no tick or ICE callback reaches a half-destroyed object.
  runtime_.invoke([this] {
    {
      Lock lock(io_mutex());
      set_state_locked(PeerConnectionState::Closed);
      channels_.tear_down();
      sctp_.reset();  // aborts the association
      if (dtls_) dtls_->close();
      dtls_.reset();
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
  // Label and protocol lengths must each fit in 16 bits, at most 65535 bytes.
  if (label.size() > 0xffff || init.protocol.size() > 0xffff)
    return Error{"data channel label or protocol too long"};
  if (init.max_retransmits && init.max_packet_life_time)
    return Error{"a data channel takes max_retransmits or max_packet_life_time, not both"};
  auto channel = std::make_shared<DataChannelImpl>(weak_from_this(), std::move(label), init, false);
  return runtime_.invoke([&]() -> Result<std::shared_ptr<DataChannel>> {
    Lock lock(io_mutex());
    if (terminal(state_.load())) return Error{"the peer connection is closed"};
    // association_up_locked passes the SCTP transport only once it is up, otherwise nullptr. The
    // channel table can then open the channel at once or defer it to association_up.
    auto added = channels_.add_local(channel, association_up_locked());
    if (!added) return added.error();
    return std::shared_ptr<DataChannel>(channel);
  });
}

void PeerConnectionImpl::on_state_change(std::function<void(PeerConnectionState)> callback) {
  // run_on_worker blocks until the worker has stored the callback, so a change seen right after
  // this call uses it.
  run_on_worker([this, callback = std::move(callback)]() mutable { state_callback_ = std::move(callback); });
}

void PeerConnectionImpl::on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
  run_on_worker([this, callback = std::move(callback)]() mutable {
    channel_callback_ = std::move(callback);
    if (!channel_callback_) return;
    // The held list is emptied before the callback runs, and each held channel is handed over
    // once, in arrival order.
    for (auto& channel : std::exchange(unclaimed_channels_, {})) channel_callback_(channel);
  });
}

Result<void> PeerConnectionImpl::set_remote_description(const SessionDescription& offer) {
  if (offer.type != SdpType::Offer) return Error{"only an offer can be applied as remote description"};
  // Parsing happens before the worker hop. Only the apply step needs the lock.
  auto parsed = parse_offer(offer.sdp);
  if (!parsed) return parsed.error();
  return runtime_.invoke([&]() -> Result<void> {
    Lock lock(io_mutex());
    if (terminal(state_.load())) return Error{"the peer connection is closed"};
    if (offer_) return Error{"a remote description is already applied"};
    offer_ = std::move(parsed.value());
    // Stream ids depend on the DTLS role, which comes from the offer's setup attribute.
    channels_.start_ids(dtls_client_locked());
    return {};
  });
}

Result<SessionDescription> PeerConnectionImpl::create_answer() {
  return runtime_.invoke([&]() -> Result<SessionDescription> {
    Lock lock(io_mutex());
    if (!offer_) return Error{"no remote offer to answer"};
    // Candidates are left out here. local_description includes them once gathering is under way.
    return answer_locked(false);
  });
}

std::shared_future<void> PeerConnectionImpl::gathering_complete() { return gathering_future_; }

Result<void> PeerConnectionImpl::set_local_description(const SessionDescription& answer) {
  if (answer.type != SdpType::Answer) return Error{"only an answer can be applied as local description"};
  // Only the answer's type is checked. The SDP text itself is not read; the answer used is always
  // the one answer_locked writes.
  return runtime_.invoke([&]() -> Result<void> {
    {
      Lock lock(io_mutex());
      if (!offer_) return Error{"no remote offer to answer"};
      if (dtls_) return Error{"a local description is already applied"};
      DtlsTransport::Callbacks callbacks;
      callbacks.send_datagram = [this](std::span<const std::byte> d) {
        // A failed connection sends nothing more: above all not once consent is gone.
        if (state_.load() != PeerConnectionState::Failed) ice_->send(d);
      };
      callbacks.on_connected = [this] {
        // The consent clock and the association set-up limit both start when the handshake ends.
        last_authenticated_ = dtls_connected_at_ = options_.now();
        dtls_connected_locked();
      };
      callbacks.on_data = [this](std::span<const std::byte> d, Clock::time_point received) {
        // Only records DTLS authenticated refresh consent. Raw datagrams update last_receive_
        // instead.
        last_authenticated_ = received;
        if (sctp_) sctp_->handle_packet(d);
      };
      callbacks.on_close_notify = [this] {
        connection_lost_locked(PeerConnectionState::Disconnected, "the remote peer closed DTLS");
      };
      callbacks.on_failed = [this](std::string reason) {
        connection_lost_locked(PeerConnectionState::Failed, reason);
      };
      // The offer's fingerprints are handed to DTLS to check the remote certificate against.
      auto dtls = DtlsTransport::create(certificate_,
                                        dtls_client_locked() ? DtlsTransport::Role::Client : DtlsTransport::Role::Server,
                                        offer_->fingerprints, std::move(callbacks));
      if (!dtls) return dtls.error();
      dtls_ = std::move(dtls.value());
      dtls_->start(options_.now());
      set_state_locked(PeerConnectionState::Connecting);
    }
    // Runs outside the lock. set_remote runs only if gathering started, and the Connecting event
    // queued above is dispatched before returning.
    auto gathered = ice_->gather();
    if (gathered) gathered = ice_->set_remote(offer_->ice_ufrag, offer_->ice_pwd, offer_->candidates);
    dispatch_events();
    return gathered;
  });
}

std::optional<SessionDescription> PeerConnectionImpl::local_description() {
  return runtime_.invoke([&]() -> std::optional<SessionDescription> {
    Lock lock(io_mutex());
    // Available only after both the offer and set_local_description have been applied.
    if (!offer_ || !dtls_) return std::nullopt;
    return answer_locked(true);
  });
}

SessionDescription PeerConnectionImpl::answer_locked(bool with_candidates) const {
  AnswerParameters params;
  params.ice_ufrag = ice_->local_ufrag();
  params.ice_pwd = ice_->local_pwd();
  params.fingerprint = {"sha-256", certificate_.sha256_fingerprint()};
  // The DTLS role computed from the offer is reported back as the setup attribute: active when we
  // are the client, passive otherwise.
  params.setup = dtls_client_locked() ? DtlsSetup::Active : DtlsSetup::Passive;
  params.sctp_port = kSctpPort;
  params.max_message_size = options_.max_message_size;
  if (with_candidates) params.candidates = ice_->local_candidates();
  params.session_id = session_id_;
  return SessionDescription{SdpType::Answer, write_answer(*offer_, params)};
}

void PeerConnectionImpl::run_on_worker(std::function<void()> task) { runtime_.invoke(std::move(task)); }

void PeerConnectionImpl::post_to_worker(std::function<void()> task) {
  // The task runs only if the connection still exists when the worker gets to it; otherwise it is
  // dropped.
  runtime_.post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task();
  });
}

// ---- sending and closing from any thread ---------------------------------------------------

Result<void> PeerConnectionImpl::send_on(DataChannelImpl& channel, std::span<const std::byte> message) {
  // Checked before locking. A sender on the worker never waits, because the worker is what frees
  // send room.
  bool on_worker = runtime_.on_worker();
  Lock lock(io_mutex());
  return send_locked(lock, on_worker, channel, message);
}

// Holds the lock for its whole life, so that the packets usrsctp makes meanwhile can be merged.
class PeerConnectionImpl::SendBatch final : public DataChannel::Batch {
 public:
  SendBatch(std::shared_ptr<PeerConnectionImpl> connection, std::shared_ptr<DataChannelImpl> channel)
      : connection_(std::move(connection)),
        channel_(std::move(channel)),
        on_worker_(connection_->runtime_.on_worker()),
        lock_(io_mutex()) {
    // begin_batch runs with lock_ already held, because lock_ is declared, and so initialized,
    // after on_worker_.
    if (connection_->sctp_) connection_->sctp_->begin_batch();
  }
  ~SendBatch() override {
    // end_batch runs before members are destroyed, so the batch closes while lock_ is still held.
    if (connection_->sctp_) connection_->sctp_->end_batch();
  }
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  Result<void> send_one(std::span<const std::byte> message) override {
    return connection_->send_locked(lock_, on_worker_, *channel_, message);
  }

 private:
  std::shared_ptr<PeerConnectionImpl> connection_;
  std::shared_ptr<DataChannelImpl> channel_;
  bool on_worker_;
  Lock lock_;
};

std::unique_ptr<DataChannel::Batch> PeerConnectionImpl::batch_on(std::shared_ptr<DataChannelImpl> channel) {
  // The batch holds the connection alive for as long as it exists.
  return std::make_unique<SendBatch>(shared_from_this(), std::move(channel));
}

Result<void> PeerConnectionImpl::send_locked(Lock& lock, bool on_worker, DataChannelImpl& channel,
                                             std::span<const std::byte> message) {
  std::array<std::byte, 1> empty_marker{std::byte{0}};
  // An empty message goes out as one zero byte under kPpidBinaryEmpty. The size check below still
  // uses the empty message's length.
  std::uint32_t ppid = message.empty() ? kPpidBinaryEmpty : kPpidBinary;
  std::span<const std::byte> payload = message.empty() ? std::span<const std::byte>(empty_marker) : message;
  // Everything is rechecked on each pass, since the channel, SCTP or offer may change while the
  // lock is released during the wait.
  for (;;) {
    if (channel.state() != DataChannelImpl::State::Open) return Error{"the data channel is not open"};
    if (!sctp_ || sctp_->is_closed()) return Error{"the SCTP association is gone"};
    // A max_message_size of 0 in the offer means no limit, read as SIZE_MAX.
    std::size_t limit = offer_ && offer_->max_message_size != 0 ? offer_->max_message_size : SIZE_MAX;
    if (message.size() > limit) return Error{"message larger than the remote peer accepts"};
    auto status = sctp_->send(channel.id(), ppid, payload, !channel.ordered(), channel.reliability());
    if (status == SctpTransport::SendStatus::Sent) return {};
    if (status == SctpTransport::SendStatus::Failed) return Error{"SCTP refused the message"};
    if (on_worker) return Error{"the SCTP send buffer is full"};
    // Nothing is held across the wait: the lock goes to the worker meanwhile.
    bool batching = sctp_->batching();
    // The batch is closed while the lock is given up, and reopened afterwards only if SCTP still
    // exists.
    if (batching) sctp_->end_batch();
    // Wait for room, or for the channel or the connection to end (see wake_senders_locked).
    ++waiting_senders_;
    // The wait is bounded to 100 ms, so a missed wake delays the recheck but never stalls it.
    // waiting_senders_ lets wake_senders_locked skip the notify when no one waits.
    writable_.wait_for(lock, std::chrono::milliseconds(100));
    --waiting_senders_;
    if (batching && sctp_) sctp_->begin_batch();
  }
}

Result<void> PeerConnectionImpl::close_channel(DataChannelImpl& channel) {
  Lock lock(io_mutex());
  // A false result from close means there is nothing to do, and that still counts as success.
  if (!channels_.close(channel, sctp_.get())) return {};
  wake_senders_locked();
  lock.unlock();
  // Events queued by the close are dispatched on the worker after the lock is dropped. Callers may
  // be on any thread.
  post_to_worker([this] { dispatch_events(); });
  return {};
}

// ---- worker entry points -------------------------------------------------------------------

void PeerConnectionImpl::handle_datagram(std::span<const std::byte> datagram, Clock::time_point received) {
  {
    Lock lock(io_mutex());
    // Datagrams that arrive before set_local_description are dropped. Any datagram counts as heard
    // from the remote, authenticated or not.
    if (!dtls_) return;
    last_receive_ = received;
    dtls_->handle_datagram(datagram, received);
  }
  dispatch_events();
}

void PeerConnectionImpl::handle_ice_state(IceTransport::State ice_state) {
  {
    Lock lock(io_mutex());
    if (!dtls_) return;
    switch (ice_state) {
      case IceTransport::State::Connected:
        info("ICE connected");
        // Resetting last_receive_ starts the silence limit from ICE connect rather than from an
        // earlier, older datagram.
        last_receive_ = options_.now();
        dtls_->transport_ready();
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
  // The promise takes one value, however often gathering is reported done.
  if (gathering_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
  info("ICE gathering complete");
  gathering_promise_.set_value();
}

void PeerConnectionImpl::handle_tick() {
  {
    Lock lock(io_mutex());
    // One time value serves every check in the tick. For example, with the default 30 s lifetime,
    // a connected peer whose last authenticated record is 31 s old becomes Failed.
    auto now = options_.now();
    if (dtls_) dtls_->tick(now);
    if (sctp_) sctp_->tick(now);
    // Keep-alive runs only in Connected. Consent is checked in Disconnected too, so a silent peer
    // can still fail.
    if (state_.load() == PeerConnectionState::Connected) keep_alive_locked(now);
    auto state = state_.load();
    if ((state == PeerConnectionState::Connected || state == PeerConnectionState::Disconnected) &&
        now - last_authenticated_ > options_.consent_lifetime)
      connection_lost_locked(PeerConnectionState::Failed, "ICE consent lost");
  }
  dispatch_events();
}

// Worked example with the defaults: 1.2 s of quiet and no earlier question sends a heartbeat. The
// next one goes at 1.7 s, and at 5.1 s of quiet the connection becomes Disconnected.
void PeerConnectionImpl::keep_alive_locked(Clock::time_point now) {
  auto* sctp = association_up_locked();
  if (!sctp) {
    if (now - dtls_connected_at_ > options_.association_setup_limit)
      connection_lost_locked(PeerConnectionState::Failed, "SCTP association set-up timed out");
    return;
  }
  auto quiet = now - last_receive_;
  if (quiet > options_.silence_limit) {
    connection_lost_locked(PeerConnectionState::Disconnected, "nothing heard from the remote peer");
    return;
  }
  if (quiet >= options_.ask_after && (!last_ask_ || now - *last_ask_ >= options_.ask_interval)) {
    sctp->request_heartbeat();
    last_ask_ = now;
  }
}

void PeerConnectionImpl::dispatch_events() {
  // Loops because events may queue further events. Each batch runs unlocked, so callbacks may call
  // the public methods, which take the lock.
  for (;;) {
    std::vector<std::function<void()>> events;
    {
      Lock lock(io_mutex());
      events = events_.take();
    }
    if (events.empty()) return;
    for (auto& event : events) event();
  }
}

// ---- locked helpers ------------------------------------------------------------------------

void PeerConnectionImpl::set_state_locked(PeerConnectionState next) {
  // Refused changes are silent. Closed wakes the senders but queues no callback, because the
  // connection is already being destroyed.
  if (!may_change(state_.load(), next)) return;
  state_.store(next);
  wake_senders_locked();
  if (next == PeerConnectionState::Closed) return;  // the connection is being destroyed
  events_.push([this, next] {
    if (state_callback_) state_callback_(next);
  });
}

// Requires offer_ to be set.
bool PeerConnectionImpl::dtls_client_locked() const {
  // The offerer normally leaves the choice to us (actpass): we take the DTLS client role.
  return answer_setup(offer_->setup) == DtlsSetup::Active;
}

SctpTransport* PeerConnectionImpl::association_up_locked() const {
  return sctp_ && sctp_->is_up() ? sctp_.get() : nullptr;
}

// Runs from the DTLS on_connected callback, under the lock. Connected is reported when DTLS is
// done; the association comes up later, through on_connected.
void PeerConnectionImpl::dtls_connected_locked() {
  info("DTLS handshake complete");
  SctpTransport::Callbacks callbacks;
  callbacks.send_packet = [this](std::span<const std::byte> p) {
    if (dtls_) dtls_->send(p);
  };
  callbacks.on_connected = [this] {
    info("SCTP association up");
    channels_.association_up(*sctp_);
  };
  callbacks.on_closed = [this](std::string reason) {
    connection_lost_locked(PeerConnectionState::Disconnected, reason);
  };
  callbacks.on_message = [this](std::uint16_t stream, std::uint32_t ppid, std::vector<std::byte> m) {
    channels_.handle_message(*sctp_, stream, ppid, std::move(m));
  };
  callbacks.on_incoming_reset = [this](std::uint16_t stream) {
    channels_.incoming_reset(*sctp_, stream);
    wake_senders_locked();
  };
  callbacks.on_outgoing_reset = [this](std::uint16_t stream) {
    channels_.outgoing_reset(stream);
    wake_senders_locked();
  };
  callbacks.on_writable = [this] { wake_senders_locked(); };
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

void PeerConnectionImpl::connection_lost_locked(PeerConnectionState next, const std::string& reason) {
  auto before = state_.load();
  set_state_locked(next);
  // Logs only an actual change. The channels are closed and the senders woken either way.
  if (state_.load() != before) info("peer connection " + std::string(to_string(next)) + ": " + reason);
  channels_.close_all();
  wake_senders_locked();
}

void PeerConnectionImpl::wake_senders_locked() {
  if (waiting_senders_ > 0) writable_.notify_all();
}

}  // namespace corvane::rtc
