#pragma once
// One SCTP association over DTLS (RFC 8261) with usrsctp, run without its own threads: packets
// in and timers are fed by the caller, packets out go to a callback, and received messages are
// drained from the socket after every input, so nothing waits in usrsctp's receive buffer.
//
// Not thread-safe: every call to every SctpTransport of the process is made under io_mutex()
// (see rtc/io_lock.h), and every callback runs under it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "rtc/clock.h"
#include "rtc/sctp_inbound_gate.h"
#include "rtc/sctp_reliability.h"
#include "support/result.h"

struct socket;

namespace corvane::rtc {

class SctpTransport {
 public:
  struct Callbacks {
    std::function<void(std::span<const std::byte>)> send_packet;
    std::function<void()> on_connected;
    std::function<void(std::string reason)> on_closed;  // ABORT, SHUTDOWN, association lost
    std::function<void(std::uint16_t stream, std::uint32_t ppid, std::vector<std::byte> message)>
        on_message;
    std::function<void(std::uint16_t stream)> on_incoming_reset;  // the peer closed its side
    std::function<void(std::uint16_t stream)> on_outgoing_reset;  // our reset went through
    // usrsctp woke the socket (acknowledged data freed room, data came in, the state changed)
    // and it has room to send: a send that found the buffer full may go now.
    std::function<void()> on_writable;
  };
  enum class SendStatus { Sent, WouldBlock, Failed };

  // Largest message we take; longer ones are dropped when reassembled.
  static constexpr std::size_t kMaxMessageSize = 262144;
  // Where the retransmission timer's back-off stops (see create()).
  static constexpr std::chrono::milliseconds kMaxRetransmissionTimeout{2000};

  static Result<std::unique_ptr<SctpTransport>> create(std::uint16_t local_port,
                                                       std::uint16_t remote_port,
                                                       Callbacks callbacks);
  ~SctpTransport();
  SctpTransport(const SctpTransport&) = delete;
  SctpTransport& operator=(const SctpTransport&) = delete;

  Result<void> connect();
  void handle_packet(std::span<const std::byte> packet);
  // Moves usrsctp's timers on to `now` (see the definition for how the associations of a
  // process share them), retries resets and drains this association.
  void tick(Clock::time_point now);
  SendStatus send(std::uint16_t stream, std::uint32_t ppid, std::span<const std::byte> message,
                  bool unordered, const SctpReliability& reliability);
  // Between these, outgoing packets are held and a packet of DATA chunks only is appended to the
  // one before it when both fit in one path MTU, so a run of small sends leaves as one packet
  // (one DTLS record, one datagram). end_batch sends what is held; call it before releasing
  // the lock.
  void begin_batch() { batching_ = true; }
  void end_batch();
  bool batching() const { return batching_; }
  // Resets our outgoing stream; retried on tick while another reset is under way.
  void reset_stream(std::uint16_t stream);
  // Sends a HEARTBEAT now, which a live peer must acknowledge: usrsctp's own heartbeats run only
  // on an idle path, and its retransmissions back off, so neither asks a quiet peer in time.
  // Only while the association is up.
  void request_heartbeat();
  bool is_up() const { return state_ == State::Up; }
  bool is_closed() const { return state_ == State::Closed; }

 private:
  SctpTransport() = default;
  static int conn_output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t);
  static void upcall(struct socket* socket, void* self, int);
  // Hands a packet to usrsctp and drains what it delivers.
  void feed(std::span<const std::byte> packet);
  // Feeds a reset request the inbound gate held back once usrsctp may take it.
  void release_held();
  void report_inbound_counts(Clock::time_point now);
  void drain();
  void hold_packet(std::span<const std::byte> packet);
  void send_held_packet();
  void handle_notification(std::span<const std::byte> notification);
  void flush_resets();
  void mark_closed(std::string reason);

  struct socket* socket_ = nullptr;
  std::uint16_t local_port_ = 5000;
  std::uint16_t remote_port_ = 5000;
  Callbacks callbacks_;
  // Connecting → Up → Closed, or Connecting → Closed when the association never comes up
  // (set on SCTP_COMM_UP and in mark_closed only).
  enum class State { Connecting, Up, Closed };
  State state_ = State::Connecting;
  std::map<std::uint16_t, std::vector<std::byte>> partial_;  // stream -> message so far
  std::set<std::uint16_t> oversized_;                         // streams dropping until EOR
  SctpInboundGate inbound_;
  std::uint64_t reported_beyond_window_ = 0;
  std::optional<Clock::time_point> last_report_;
  std::vector<std::byte> partial_notification_;
  std::vector<std::byte> receive_buffer_;
  std::set<std::uint16_t> pending_resets_;
  bool batching_ = false;
  std::vector<std::byte> held_packet_;  // checksum not yet set
  std::optional<Clock::time_point> last_tick_;  // up to which this association counted time
};

}  // namespace corvane::rtc
