#include "rtc/sctp_transport.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "rtc/sctp_checksum.h"
#include "rtc/sctp_chunks.h"
#include "support/log.h"

namespace corvane::rtc {

namespace {
constexpr std::string_view kTarget = "rtc";
constexpr std::uint32_t kPathMtu = 1200;
constexpr int kBufferSize = 1024 * 1024;
constexpr std::uint16_t kStreams = 1024;

// usrsctp's state is process-wide; this follows it, serialised as every call is.
std::set<SctpTransport*>& live_transports() {
  static std::set<SctpTransport*> transports;
  return transports;
}

// Whether the packet is well formed and holds DATA chunks only, or (with sack_allowed) DATA and
// SACK chunks only: the kinds that may share a packet with the DATA of a later send.
bool only_data_chunks(std::span<const std::byte> packet, bool sack_allowed) {
  return packet.size() > kSctpCommonHeaderSize && walk_sctp_chunks(packet, [&](const SctpChunk& chunk) {
           return chunk.type == kChunkData || (sack_allowed && chunk.type == kChunkSack);
         });
}

void debug_printf(const char*, ...) {}

// usrsctp's address of one end of an association: the transport itself stands in for the host.
struct sockaddr_conn conn_address(SctpTransport* transport, std::uint16_t port) {
  struct sockaddr_conn address {};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(port);
  address.sconn_addr = transport;
  return address;
}

template <class T>
bool set_option(struct socket* s, int level, int name, const T& value) {
  return usrsctp_setsockopt(s, level, name, &value, sizeof value) == 0;
}
}  // namespace

int SctpTransport::conn_output(void* address, void* buffer, std::size_t length, std::uint8_t,
                               std::uint8_t) {
  auto* self = static_cast<SctpTransport*>(address);
  if (!live_transports().contains(self)) return -1;
  self->inbound_.note_outgoing({static_cast<const std::byte*>(buffer), length});
  if (self->batching_) {
    self->hold_packet({static_cast<const std::byte*>(buffer), length});
    return 0;
  }
  // usrsctp leaves the checksum to us (see create()).
  std::span<std::byte> packet(static_cast<std::byte*>(buffer), length);
  sctp_set_checksum(packet);
  if (self->callbacks_.send_packet) self->callbacks_.send_packet(packet);
  return 0;
}

Result<std::unique_ptr<SctpTransport>> SctpTransport::create(std::uint16_t local_port,
                                                             std::uint16_t remote_port,
                                                             Callbacks callbacks) {
  static std::once_flag init_once;
  std::call_once(init_once, [] {
    // No threads of its own: its timers are driven by tick() and every callback runs on the
    // caller's thread.
    usrsctp_init_nothreads(0, conn_output, debug_printf);
    // Outgoing checksums are computed in conn_output with the CRC instruction; incoming ones are
    // not checked, since DTLS has already authenticated every byte (RFC 8261). The inbound gate
    // relies on this when it rewrites chunk flags.
    usrsctp_enable_crc32c_offload();
    // Process-wide defaults that every association takes, each set only here:
    usrsctp_sysctl_set_sctp_ecn_enable(0);          // WebRTC peers do not negotiate ECN
    usrsctp_sysctl_set_sctp_pr_enable(1);           // partial reliability: maxRetransmits, maxPacketLifeTime
    usrsctp_sysctl_set_sctp_reconfig_enable(1);     // stream reset closes a data channel (RFC 8831)
    usrsctp_sysctl_set_sctp_sendspace(kBufferSize);  // room for bursts without blocking the sender
    usrsctp_sysctl_set_sctp_recvspace(kBufferSize);  // our receive window
    // A SACK for every second packet or after 20 ms: a prompt sender clock without one SACK per
    // packet.
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    usrsctp_sysctl_set_sctp_sack_freq_default(2);
    // Retransmission time-outs: a lost chunk is sent again within 200 ms on a fast path. The
    // back-off stops at kMaxRetransmissionTimeout: after an outage data moves again within it,
    // although the peer's answers to our heartbeats (see request_heartbeat) have long reset the
    // time-out, since usrsctp leaves a running timer as it was set. Unanswered heartbeats back
    // the time-out off too, so without the cap a short outage would cost many seconds.
    usrsctp_sysctl_set_sctp_rto_min_default(200);
    usrsctp_sysctl_set_sctp_rto_initial_default(1000);
    usrsctp_sysctl_set_sctp_rto_max_default(static_cast<std::uint32_t>(kMaxRetransmissionTimeout.count()));
    usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
    // usrsctp gives an association up after this many time-outs in a row (retransmissions and
    // unanswered heartbeats, at most about one a second with the cap): well after the stack's own
    // silence and consent limits, which decide when a peer is gone. Its default of 10 would run
    // out in about 15 s.
    usrsctp_sysctl_set_sctp_assoc_rtx_max_default(64);
    usrsctp_sysctl_set_sctp_default_cc_module(0);  // RFC 4960 congestion control
    // Stray packets for an association that is gone get no ABORT: the DTLS session under it is
    // the one that ends it.
    usrsctp_sysctl_set_sctp_blackhole(2);
    // One heartbeat a second keeps an idle path fresh for the consent check (30 s).
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(1000);
    // Chunks waiting in usrsctp's stream queues: its default of 512 would drop DATA within the
    // TSN window it advertises; its mapping array (4096 TSNs) is the bound instead.
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(8192);
  });

  std::unique_ptr<SctpTransport> sctp(new SctpTransport());
  sctp->local_port_ = local_port;
  sctp->remote_port_ = remote_port;
  sctp->callbacks_ = std::move(callbacks);
  live_transports().insert(sctp.get());
  usrsctp_register_address(sctp.get());

  sctp->socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!sctp->socket_) return Error{std::string("cannot create the SCTP socket: ") + std::strerror(errno)};
  struct socket* s = sctp->socket_;
  if (usrsctp_set_non_blocking(s, 1) != 0) return Error{"cannot make the SCTP socket non-blocking"};

  // Closing aborts at once instead of lingering over unsent data: the peer connection is gone.
  struct linger linger {};
  linger.l_onoff = 1;
  linger.l_linger = 0;
  set_option(s, SOL_SOCKET, SO_LINGER, linger);
  int on = 1;
  set_option(s, IPPROTO_SCTP, SCTP_NODELAY, on);  // datagrams are relayed as they come, not bundled late
  // Each message comes with its stream, PPID and TSN; the TSN joins unordered fragments.
  set_option(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, on);

  // Data channels close by resetting their streams (RFC 8831).
  struct sctp_assoc_value reset {};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;
  set_option(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset);

  // Association up and down, stream resets (channel closes) and the peer's shutdown.
  struct sctp_event event {};
  event.se_assoc_id = SCTP_ALL_ASSOC;
  event.se_on = 1;
  for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SENDER_DRY_EVENT, SCTP_STREAM_RESET_EVENT,
                             SCTP_STREAM_CHANGE_EVENT, SCTP_SHUTDOWN_EVENT}) {
    event.se_type = type;
    set_option(s, IPPROTO_SCTP, SCTP_EVENT, event);
  }

  // As many streams as a peer may use for channels, both ways.
  struct sctp_initmsg init {};
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  set_option(s, IPPROTO_SCTP, SCTP_INITMSG, init);

  // A fixed path MTU that fits a DTLS record in one datagram on every path; nothing on the path
  // can be probed through DTLS and ICE.
  struct sctp_paddrparams params {};
  params.spp_assoc_id = SCTP_FUTURE_ASSOC;
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kPathMtu;
  set_option(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params);

  auto local = conn_address(sctp.get(), local_port);
  if (usrsctp_bind(s, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0)
    return Error{std::string("cannot bind the SCTP socket: ") + std::strerror(errno)};
  return sctp;
}

SctpTransport::~SctpTransport() {
  if (socket_) {
    usrsctp_close(socket_);  // SO_LINGER 0: an ABORT goes out while we still listen for it
    socket_ = nullptr;
  }
  usrsctp_deregister_address(this);
  live_transports().erase(this);
}

void SctpTransport::hold_packet(std::span<const std::byte> packet) {
  std::size_t padded = (held_packet_.size() + 3) & ~std::size_t{3};
  bool append = !held_packet_.empty() && packet.size() > kSctpCommonHeaderSize &&
                padded + packet.size() - kSctpCommonHeaderSize <= kPathMtu &&
                std::equal(packet.begin(), packet.begin() + 8, held_packet_.begin()) &&
                only_data_chunks(held_packet_, true) && only_data_chunks(packet, false);
  if (append) {
    held_packet_.resize(padded, std::byte{0});  // the last chunk's padding, if it had none
    held_packet_.insert(held_packet_.end(), packet.begin() + kSctpCommonHeaderSize, packet.end());
    return;
  }
  send_held_packet();
  held_packet_.assign(packet.begin(), packet.end());
}

void SctpTransport::send_held_packet() {
  if (held_packet_.empty()) return;
  std::span<std::byte> packet(held_packet_);
  std::memset(packet.data() + 8, 0, 4);
  sctp_set_checksum(packet);
  if (callbacks_.send_packet) callbacks_.send_packet(packet);
  held_packet_.clear();
}

void SctpTransport::end_batch() {
  batching_ = false;
  send_held_packet();
}

void SctpTransport::upcall(struct socket* socket, void* address, int) {
  auto* self = static_cast<SctpTransport*>(address);
  if (live_transports().contains(self) && self->callbacks_.on_writable &&
      (usrsctp_get_events(socket) & SCTP_EVENT_WRITE))
    self->callbacks_.on_writable();
}

Result<void> SctpTransport::connect() {
  usrsctp_set_upcall(socket_, upcall, this);
  auto remote = conn_address(this, remote_port_);
  int rc = usrsctp_connect(socket_, reinterpret_cast<struct sockaddr*>(&remote), sizeof remote);
  if (rc != 0 && errno != EINPROGRESS)
    return Error{std::string("SCTP connect failed: ") + std::strerror(errno)};
  drain();
  return {};
}

void SctpTransport::handle_packet(std::span<const std::byte> packet) {
  if (!socket_) return;
  feed(inbound_.take_packet(packet));
  release_held();
}

void SctpTransport::feed(std::span<const std::byte> packet) {
  if (packet.empty() || !socket_) return;
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
  drain();
}

void SctpTransport::release_held() { feed(inbound_.release()); }

// usrsctp runs one timer wheel for the whole process and moves it on by the milliseconds it is
// handed. Each association counts the time of its own peer connection's clock from tick to tick,
// and one of them at a time, the first in the live set, hands its count to the wheel: however
// many associations tick, each millisecond moves the wheel once, and no time is kept outside the
// associations. When that one goes, the next takes over from its own last tick; the wheel loses
// at most the time between two ticks (10 ms), once.
void SctpTransport::tick(Clock::time_point now) {
  if (!last_tick_) last_tick_ = now;
  auto elapsed = std::chrono::floor<std::chrono::milliseconds>(now - *last_tick_);
  if (elapsed.count() > 0) {
    *last_tick_ += elapsed;
    if (*live_transports().begin() == this)
      usrsctp_handle_timers(static_cast<std::uint32_t>(elapsed.count()));
  }
  if (!pending_resets_.empty()) flush_resets();
  drain();
  release_held();  // a delayed SACK may have let a held reset request through
  report_inbound_counts(now);
}

void SctpTransport::report_inbound_counts(Clock::time_point now) {
  // At most once a second, and only when something changed: what came beyond usrsctp's window
  // shows where a lossy burst spends its time.
  constexpr auto kReportPeriod = std::chrono::seconds(1);
  if (last_report_ && now - *last_report_ < kReportPeriod) return;
  auto beyond_window = inbound_.chunks_beyond_window();
  if (beyond_window == reported_beyond_window_) return;
  last_report_ = now;
  reported_beyond_window_ = beyond_window;
  CORVANE_LOG_AT(log::Level::Info, kTarget,
                 "SCTP: " + std::to_string(beyond_window) +
                     " chunks came beyond usrsctp's TSN window so far and were dropped");
}

SctpTransport::SendStatus SctpTransport::send(std::uint16_t stream, std::uint32_t ppid,
                                              std::span<const std::byte> message, bool unordered,
                                              const SctpReliability& reliability) {
  if (state_ != State::Up) return SendStatus::Failed;
  struct sctp_sendv_spa spa {};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = stream;
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  spa.sendv_sndinfo.snd_flags = unordered ? SCTP_UNORDERED : 0;
  if (reliability.max_retransmits) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = *reliability.max_retransmits;
  } else if (reliability.max_packet_life_time) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = *reliability.max_packet_life_time;
  }
  ssize_t n = usrsctp_sendv(socket_, message.data(), message.size(), nullptr, 0, &spa, sizeof spa,
                            SCTP_SENDV_SPA, 0);
  if (n >= 0) return SendStatus::Sent;
  if (errno == EWOULDBLOCK || errno == EAGAIN || errno == ENOBUFS) return SendStatus::WouldBlock;
  CORVANE_LOG_AT(log::Level::Debug, kTarget,
                 std::string("SCTP send failed: ") + std::strerror(errno));
  return SendStatus::Failed;
}

void SctpTransport::reset_stream(std::uint16_t stream) {
  pending_resets_.insert(stream);
  if (state_ == State::Up) flush_resets();
}

void SctpTransport::request_heartbeat() {
  if (state_ != State::Up) return;
  // usrsctp sends a heartbeat on demand only to a path it is given: the one path, named as
  // connect() named it. A one-to-one socket has one association, whatever the id says.
  auto remote = conn_address(this, remote_port_);
  struct sctp_paddrparams params {};
  std::memcpy(&params.spp_address, &remote, sizeof remote);
  params.spp_flags = SPP_HB_DEMAND;
  if (!set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params))
    CORVANE_LOG_AT(log::Level::Debug, kTarget,
                   std::string("SCTP heartbeat request failed: ") + std::strerror(errno));
}

void SctpTransport::flush_resets() {
  if (state_ != State::Up || pending_resets_.empty()) return;
  std::vector<std::uint16_t> streams(pending_resets_.begin(), pending_resets_.end());
  std::size_t size = sizeof(struct sctp_reset_streams) + streams.size() * sizeof(std::uint16_t);
  std::vector<std::byte> storage(size);
  auto* request = reinterpret_cast<struct sctp_reset_streams*>(storage.data());
  request->srs_assoc_id = SCTP_ALL_ASSOC;
  request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request->srs_number_streams = static_cast<std::uint16_t>(streams.size());
  std::memcpy(request->srs_stream_list, streams.data(), streams.size() * sizeof(std::uint16_t));
  if (usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, request,
                         static_cast<socklen_t>(size)) == 0)
    pending_resets_.clear();
  // Otherwise a reset is already under way: the next tick tries again.
}

void SctpTransport::drain() {
  if (!socket_) return;
  // On the heap: the worker's stack is small and this runs deep inside DTLS input.
  if (receive_buffer_.empty()) receive_buffer_.resize(65536);
  std::byte* buffer = receive_buffer_.data();
  for (;;) {
    struct sctp_rcvinfo info {};
    socklen_t info_length = sizeof info;
    unsigned int info_type = SCTP_RECVV_NOINFO;
    int flags = 0;
    struct sockaddr_conn from {};
    socklen_t from_length = sizeof from;
    ssize_t n = usrsctp_recvv(socket_, buffer, receive_buffer_.size(), reinterpret_cast<struct sockaddr*>(&from),
                              &from_length, &info, &info_length, &info_type, &flags);
    if (n < 0) {
      if (errno != EWOULDBLOCK && errno != EAGAIN && errno != ENOTCONN && state_ == State::Up)
        mark_closed(std::string("SCTP receive failed: ") + std::strerror(errno));
      return;
    }
    if (n == 0 && !(flags & MSG_NOTIFICATION)) {
      // The association is gone (end of stream).
      if (state_ == State::Up) mark_closed("SCTP association ended");
      return;
    }
    std::span<const std::byte> data(buffer, static_cast<std::size_t>(n));
    if (flags & MSG_NOTIFICATION) {
      partial_notification_.insert(partial_notification_.end(), data.begin(), data.end());
      if (flags & MSG_EOR) {
        auto notification = std::move(partial_notification_);
        partial_notification_.clear();
        handle_notification(notification);
      }
      continue;
    }
    if (info_type != SCTP_RECVV_RCVINFO) continue;
    std::uint16_t stream = info.rcv_sid;
    std::uint32_t ppid = ntohl(info.rcv_ppid);
    if ((flags & MSG_EOR) && !partial_.contains(stream) && !oversized_.contains(stream)) {
      UnorderedReassembly::Message whole;
      // Fragments of unordered messages reached usrsctp marked whole; the TSN that
      // SCTP_RECVRCVINFO gives joins them.
      auto piece = inbound_.take_piece(info.rcv_tsn, stream, ppid, data, whole);
      if (piece == UnorderedReassembly::Piece::Held) continue;
      if (piece == UnorderedReassembly::Piece::Complete) {
        if (whole.data.size() > kMaxMessageSize)
          CORVANE_LOG_AT(log::Level::Warn, kTarget, "dropping an SCTP message above the size limit");
        else
          callbacks_.on_message(whole.stream, whole.ppid, std::move(whole.data));
        continue;
      }
    }
    if (flags & MSG_EOR) {
      auto part = partial_.find(stream);
      bool dropped = oversized_.erase(stream) > 0;
      if (part == partial_.end()) {
        if (!dropped) callbacks_.on_message(stream, ppid, std::vector<std::byte>(data.begin(), data.end()));
      } else {
        auto message = std::move(part->second);
        partial_.erase(part);
        if (!dropped && message.size() + data.size() <= kMaxMessageSize) {
          message.insert(message.end(), data.begin(), data.end());
          callbacks_.on_message(stream, ppid, std::move(message));
        }
      }
    } else if (!oversized_.contains(stream)) {
      auto& message = partial_[stream];
      if (message.size() + data.size() > kMaxMessageSize) {
        partial_.erase(stream);
        oversized_.insert(stream);
        CORVANE_LOG_AT(log::Level::Warn, kTarget, "dropping an SCTP message above the size limit");
      } else {
        message.insert(message.end(), data.begin(), data.end());
      }
    }
  }
}

void SctpTransport::handle_notification(std::span<const std::byte> bytes) {
  if (bytes.size() < 8) return;  // the notification header
  auto* notification = reinterpret_cast<const union sctp_notification*>(bytes.data());
  switch (notification->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      if (bytes.size() < sizeof(struct sctp_assoc_change)) return;
      switch (notification->sn_assoc_change.sac_state) {
        case SCTP_COMM_UP:
          if (state_ == State::Connecting) {
            state_ = State::Up;
            flush_resets();
            callbacks_.on_connected();
          }
          break;
        case SCTP_COMM_LOST:
          mark_closed("SCTP association lost or aborted");
          break;
        case SCTP_SHUTDOWN_COMP:
          mark_closed("SCTP association shut down");
          break;
        case SCTP_CANT_STR_ASSOC:
          mark_closed("SCTP association could not be started");
          break;
        default:
          break;
      }
      break;
    }
    case SCTP_SHUTDOWN_EVENT:
      mark_closed("SCTP shutdown received");
      break;
    case SCTP_STREAM_RESET_EVENT: {
      const auto& event = notification->sn_strreset_event;
      if (bytes.size() < sizeof(struct sctp_stream_reset_event)) return;
      std::size_t length = std::min<std::size_t>(event.strreset_length, bytes.size());
      std::size_t count = (length - sizeof(struct sctp_stream_reset_event)) / sizeof(std::uint16_t);
      if (event.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) return;
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t stream = event.strreset_stream_list[i];
        if (event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) {
          partial_.erase(stream);
          oversized_.erase(stream);
          inbound_.drop_stream(stream);
          callbacks_.on_incoming_reset(stream);
        }
        if (event.strreset_flags & SCTP_STREAM_RESET_OUTGOING_SSN) callbacks_.on_outgoing_reset(stream);
      }
      break;
    }
    default:
      break;
  }
}

void SctpTransport::mark_closed(std::string reason) {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  CORVANE_LOG_AT(log::Level::Info, kTarget, reason);
  callbacks_.on_closed(std::move(reason));
}

}  // namespace corvane::rtc
