#pragma once
// The answering peer connection: ties ICE, DTLS, SCTP and the data channels together and runs
// the connection state machine. Every transport call happens under io_mutex(), by the rules in
// rtc/io_lock.h.
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/channel_table.h"
#include "rtc/data_channel_impl.h"
#include "rtc/description.h"
#include "rtc/dtls_transport.h"
#include "rtc/event_queue.h"
#include "rtc/ice_transport.h"
#include "rtc/io_lock.h"
#include "rtc/peer_connection.h"
#include "rtc/sctp_transport.h"

namespace corvane::rtc {

class PeerConnectionImpl final : public PeerConnection,
                                 public ChannelHost,
                                 public std::enable_shared_from_this<PeerConnectionImpl> {
 public:
  struct Options {
    IceTransport::Factory make_ice;
    // The clock every timer of this connection reads (see rtc/clock.h).
    Now now = Clock::now;
    std::size_t max_remote_channels = PeerConnectionConfiguration{}.max_remote_channels;
    std::size_t max_message_size = PeerConnectionConfiguration{}.max_message_size;  // advertised
    // Silence means the remote did not answer when asked. Once nothing has been heard from it
    // for ask_after, it is asked (an SCTP heartbeat it must acknowledge) at once and then every
    // ask_interval, so that after an outage several questions still come before the limit and
    // one lost answer is not the end; nothing heard for silence_limit means it is gone:
    // disconnected. Only once the association is up: until then there is nothing to ask with,
    // and the association has association_setup_limit from the DTLS handshake's end to come up
    // (failed otherwise), as the handshake itself has.
    Clock::duration ask_after = std::chrono::seconds(1);
    Clock::duration ask_interval = std::chrono::milliseconds(500);
    Clock::duration silence_limit = std::chrono::seconds(5);
    Clock::duration association_setup_limit = std::chrono::seconds(30);
    // Consent to send (RFC 7675) lasts this long after the last record DTLS authenticated as
    // the remote's; then the path is failed and nothing more goes out on it.
    Clock::duration consent_lifetime = std::chrono::seconds(30);
  };

  PeerConnectionImpl(Runtime& runtime, Certificate certificate, Options options);
  ~PeerConnectionImpl() override;
  // Creates the ICE transport and the timer on the worker.
  Result<void> start();
  // Runs the timers once, at the clock's time: the worker does so every 10 ms. Worker only.
  void handle_tick();

  Result<std::shared_ptr<DataChannel>> create_data_channel(std::string label,
                                                           DataChannelInit init) override;
  void on_state_change(std::function<void(PeerConnectionState)> callback) override;
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> callback) override;
  Result<void> set_remote_description(const SessionDescription& offer) override;
  Result<SessionDescription> create_answer() override;
  std::shared_future<void> gathering_complete() override;
  Result<void> set_local_description(const SessionDescription& answer) override;
  std::optional<SessionDescription> local_description() override;
  PeerConnectionState state() const override { return state_.load(std::memory_order_acquire); }

  // ChannelHost
  Result<void> send_on(DataChannelImpl& channel, std::span<const std::byte> message) override;
  std::unique_ptr<DataChannel::Batch> batch_on(std::shared_ptr<DataChannelImpl> channel) override;
  Result<void> close_channel(DataChannelImpl& channel) override;
  void run_on_worker(std::function<void()> task) override;
  void post_to_worker(std::function<void()> task) override;

 private:
  using Lock = std::unique_lock<std::mutex>;
  class SendBatch;
  // Worker entry points: each takes the lock, works, releases it and runs the queued events.
  void handle_datagram(std::span<const std::byte> datagram, Clock::time_point received);
  void handle_ice_state(IceTransport::State state);
  void handle_gathering_done();
  void dispatch_events();

  // Locked helpers.
  Result<void> send_locked(Lock& lock, bool on_worker, DataChannelImpl& channel,
                           std::span<const std::byte> message);
  void set_state_locked(PeerConnectionState next);
  void dtls_connected_locked();
  void connection_lost_locked(PeerConnectionState next, const std::string& reason);
  // The silence and set-up limits of a connected peer, and the questions that keep a live but
  // quiet one audible (see Options).
  void keep_alive_locked(Clock::time_point now);
  // Wakes the senders waiting for room: something they wait for may have happened.
  void wake_senders_locked();
  bool dtls_client_locked() const;
  SctpTransport* association_up_locked() const;
  SessionDescription answer_locked(bool with_candidates) const;

  Runtime& runtime_;
  Certificate certificate_;
  Options options_;
  std::atomic<PeerConnectionState> state_{PeerConnectionState::New};

  // Worker only.
  std::unique_ptr<IceTransport> ice_;
  GSource* tick_source_ = nullptr;
  std::function<void(PeerConnectionState)> state_callback_;
  std::function<void(std::shared_ptr<DataChannel>)> channel_callback_;
  std::vector<std::shared_ptr<DataChannel>> unclaimed_channels_;

  // Under io_mutex().
  std::optional<Offer> offer_;         // set by set_remote_description
  std::unique_ptr<DtlsTransport> dtls_;  // made by set_local_description
  std::unique_ptr<SctpTransport> sctp_;  // made once DTLS is up
  std::uint64_t session_id_ = 0;
  EventQueue events_;
  ChannelTable channels_;
  std::condition_variable writable_;
  int waiting_senders_ = 0;
  Clock::time_point last_receive_;        // any datagram from the remote
  Clock::time_point dtls_connected_at_;
  std::optional<Clock::time_point> last_ask_;  // the last heartbeat we asked for
  Clock::time_point last_authenticated_;  // a record DTLS verified as its

  std::promise<void> gathering_promise_;
  std::shared_future<void> gathering_future_;
};

}  // namespace corvane::rtc
