#pragma once
// The answering peer connection: ties ICE, DTLS, SCTP and the data channels together and runs
// the connection state machine. Every transport call happens under io_mutex(); user callbacks
// run on the worker after that lock is released.
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/data_channel_impl.h"
#include "rtc/dtls_transport.h"
#include "rtc/ice_transport.h"
#include "rtc/peer_connection.h"
#include "rtc/sctp_transport.h"
#include "rtc/description.h"

namespace corvane::rtc {

// The lock of every peer connection's DTLS/SCTP path. One per process, because usrsctp is one
// stack per process: its timer tick runs the timers of every association at once.
std::mutex& io_mutex();

class PeerConnectionImpl final : public PeerConnection,
                                 public ChannelHost,
                                 public std::enable_shared_from_this<PeerConnectionImpl> {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    IceTransport::Factory make_ice;
    // Nothing heard from the remote for this long (SCTP heartbeats run every second) means it
    // is gone: disconnected.
    Clock::duration silence_limit = std::chrono::seconds(5);
    // Consent to send (RFC 7675) lasts this long after the last record DTLS authenticated as
    // the remote's; then the path is failed and nothing more goes out on it.
    Clock::duration consent_lifetime = std::chrono::seconds(30);
  };

  PeerConnectionImpl(Runtime& runtime, Certificate certificate, Options options);
  ~PeerConnectionImpl() override;
  // Creates the ICE agent and the timer on the worker.
  Result<void> start();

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
  Result<void> send_batch_on(DataChannelImpl& channel,
                            std::span<const std::span<const std::byte>> messages) override;
  Result<void> close_channel(DataChannelImpl& channel) override;
  void run_on_worker(std::function<void()> task) override;
  void post_to_worker(std::function<void()> task) override;

 private:
  using Lock = std::unique_lock<std::mutex>;
  // Worker entry points: each takes the lock, works, releases it and runs the queued events.
  void handle_datagram(std::span<const std::byte> datagram, Clock::time_point received);
  void handle_ice_state(IceTransport::State state);
  void handle_gathering_done();
  void handle_tick();
  void dispatch_events();

  // Locked helpers.
  Result<void> send_locked(Lock& lock, bool on_worker, DataChannelImpl& channel,
                           std::span<const std::byte> message);
  void queue(std::function<void()> event);
  void set_state_locked(PeerConnectionState next);
  void dtls_connected_locked();
  void sctp_connected_locked();
  void connection_lost_locked(PeerConnectionState next, const std::string& reason);
  void handle_sctp_message_locked(std::uint16_t stream, std::uint32_t ppid, std::vector<std::byte> message);
  void handle_dcep_locked(std::uint16_t stream, std::span<const std::byte> message);
  void open_local_channel_locked(const std::shared_ptr<DataChannelImpl>& channel);
  void channel_closed_locked(std::uint16_t stream);
  void assign_ids_locked();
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
  std::unique_ptr<DtlsTransport> dtls_;
  std::unique_ptr<SctpTransport> sctp_;
  std::optional<Offer> offer_;
  std::uint64_t session_id_ = 0;
  bool dtls_client_ = true;
  bool local_applied_ = false;
  bool gathered_ = false;
  bool torn_down_ = false;
  std::vector<std::shared_ptr<DataChannelImpl>> local_channels_;  // not yet on the association
  std::map<std::uint16_t, std::shared_ptr<DataChannelImpl>> channels_;
  std::uint16_t next_local_id_ = 0;
  bool ids_started_ = false;
  std::vector<std::function<void()>> events_;
  // Messages for one channel, queued back to back (those of one received packet), fired by a
  // single event in one pass. Set while that event is the last one queued.
  struct MessageBatch {
    std::shared_ptr<DataChannelImpl> channel;
    std::vector<std::pair<std::vector<std::byte>, bool>> messages;  // payload, is text
  };
  std::shared_ptr<MessageBatch> open_batch_;
  std::condition_variable writable_;
  int waiting_senders_ = 0;
  int datagrams_since_wake_ = 0;
  Clock::time_point last_receive_;        // any datagram from the remote
  Clock::time_point last_authenticated_;  // a record DTLS verified as its
  bool consent_lost_ = false;

  std::promise<void> gathering_promise_;
  std::shared_future<void> gathering_future_;
};

}  // namespace corvane::rtc
