/*
 * Runs one DTLS 1.2 session over OpenSSL for a transport that carries whole datagrams. Incoming
 * datagrams pass through handle_datagram into a memory BIO, where the handshake or SSL_read
 * consumes them. Records that OpenSSL writes leave through a custom BIO whose write hook calls
 * output, which holds them until transport_ready and then hands them to callbacks_.send_datagram.
 * move_to guards the states New, Handshaking, Connected, Closed and Failed. During the handshake
 * any certificate is accepted, and verify_remote compares it with the offer's fingerprints once
 * the handshake ends. tick must be called regularly to drive retransmission and the 30 s limit.
 */
#include "rtc/dtls_transport.h"

#include <openssl/err.h>

#include <array>

#include "support/log.h"

namespace corvane::rtc {

namespace {
constexpr std::string_view kTarget = "rtc";
// Used as the MTU of the session and of the link, and returned to the BIO's MTU query, so records
// are sized for 1200-byte datagrams.
constexpr long kMtu = 1200;
// Retransmissions start at 1 s and double; the handshake is given up after this long.
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA";

// Reports the oldest queued OpenSSL error and discards the rest of the queue, so a later call does
// not pick up stale entries.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// The fingerprint is the only check: a self-signed certificate is expected.
int accept_any_certificate(int, X509_STORE_CTX*) { return 1; }
}  // namespace

Result<std::unique_ptr<DtlsTransport>> DtlsTransport::create(const Certificate& certificate,
                                                             Role role,
                                                             std::vector<Fingerprint> remote,
                                                             Callbacks callbacks) {
  // On every early return the unique_ptr's destructor frees whatever was already created.
  std::unique_ptr<DtlsTransport> dtls(new DtlsTransport());
  dtls->role_ = role;
  dtls->remote_ = std::move(remote);
  dtls->callbacks_ = std::move(callbacks);

  dtls->ctx_ = SSL_CTX_new(DTLS_method());
  if (!dtls->ctx_) return Error{"cannot create the DTLS context: " + openssl_error_text()};
  SSL_CTX* ctx = dtls->ctx_;
  SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION);
  // With MTU queries disabled, OpenSSL uses the fixed MTU set below rather than asking the BIO.
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
  SSL_CTX_set_read_ahead(ctx, 1);
  if (SSL_CTX_set_cipher_list(ctx, kCiphers) != 1)
    return Error{"cannot set the DTLS ciphers: " + openssl_error_text()};
  SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384");
  // Some peers fail DTLS without a negotiated SRTP profile, even with no media.
  SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80");
  // The peer must present a certificate, or the handshake fails. Its contents are judged only by
  // verify_remote.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any_certificate);
  if (SSL_CTX_use_certificate(ctx, certificate.x509()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, certificate.key()) != 1)
    return Error{"cannot load the DTLS certificate: " + openssl_error_text()};

  dtls->ssl_ = SSL_new(ctx);
  if (!dtls->ssl_) return Error{"cannot create the DTLS session: " + openssl_error_text()};

  dtls->write_method_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvane ice");
  BIO_meth_set_write(dtls->write_method_, bio_write);
  BIO_meth_set_ctrl(dtls->write_method_, bio_ctrl);
  BIO_meth_set_create(dtls->write_method_, [](BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  });
  // The memory BIO and the write BIO are owned by ssl_ after SSL_set_bio, so the destructor frees
  // them through SSL_free. The BIO method is not owned by ssl_ and is freed separately.
  BIO* write_bio = BIO_new(dtls->write_method_);
  BIO_set_data(write_bio, dtls.get());
  dtls->read_bio_ = BIO_new(BIO_s_mem());
  // With the EOF return set to -1, an empty read BIO signals "retry" rather than end of stream, so
  // SSL_do_handshake and SSL_read report WANT_READ.
  BIO_set_mem_eof_return(dtls->read_bio_, -1);
  SSL_set_bio(dtls->ssl_, dtls->read_bio_, write_bio);

  SSL_set_options(dtls->ssl_, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(dtls->ssl_, kMtu);
  DTLS_set_link_mtu(dtls->ssl_, kMtu);
  if (role == Role::Client)
    SSL_set_connect_state(dtls->ssl_);
  else
    SSL_set_accept_state(dtls->ssl_);
  return dtls;
}

DtlsTransport::~DtlsTransport() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (write_method_) BIO_meth_free(write_method_);
}

int DtlsTransport::bio_write(BIO* bio, const char* data, int length) {
  auto* self = static_cast<DtlsTransport*>(BIO_get_data(bio));
  // The full length is always reported as written, so OpenSSL never retries a record, even one
  // that output only queued.
  if (length > 0) self->output({reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(length)});
  return length;
}

// Flush succeeds trivially because output hands each record on immediately. Pending counts are 0
// because this BIO buffers nothing.
long DtlsTransport::bio_ctrl(BIO*, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
      return kMtu;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING:
      return 0;
    default:
      return 0;
  }
}

// The legal moves are New to Handshaking and Handshaking to Connected. Closed or Failed is
// reachable only while finished() is false. Moving to New is never legal. Callers use the result
// to run a transition's side effects only once.
bool DtlsTransport::move_to(State next) {
  bool legal = false;
  switch (next) {
    case State::New:
      break;
    case State::Handshaking:
      legal = state_ == State::New;
      break;
    case State::Connected:
      legal = state_ == State::Handshaking;
      break;
    case State::Closed:
    case State::Failed:
      legal = !finished();
      break;
  }
  if (legal) state_ = next;
  return legal;
}

void DtlsTransport::output(std::span<const std::byte> datagram) {
  if (!path_ready_) {
    held_.emplace_back(datagram.begin(), datagram.end());
    return;
  }
  callbacks_.send_datagram(datagram);
}

void DtlsTransport::start(Clock::time_point now) {
  if (!move_to(State::Handshaking)) return;
  handshake_started_ = now;
  continue_handshake();
}

void DtlsTransport::transport_ready() {
  if (path_ready_) return;
  path_ready_ = true;
  // The vector is moved out and cleared before sending, so held_ is empty even if a callback
  // re-enters output.
  auto held = std::move(held_);
  held_.clear();
  for (const auto& datagram : held) callbacks_.send_datagram(datagram);
}

void DtlsTransport::continue_handshake() {
  // SSL_do_handshake returns 1 once the handshake is done. WANT_READ or WANT_WRITE mean it waits
  // for more datagrams or for a timer.
  if (state_ != State::Handshaking) return;
  int rc = SSL_do_handshake(ssl_);
  if (rc == 1) {
    if (!verify_remote()) {
      fail("the remote DTLS certificate does not match the offer's fingerprint");
      return;
    }
    move_to(State::Connected);
    callbacks_.on_connected();
    return;
  }
  int error = SSL_get_error(ssl_, rc);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
  fail("DTLS handshake failed: " + openssl_error_text());
}

bool DtlsTransport::verify_remote() {
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (!peer) return false;
  bool match = false;
  // Any one of the offered fingerprints matching the peer certificate is enough. A digest that
  // cannot be computed counts as no match.
  for (const auto& expected : remote_) {
    auto digest = certificate_digest(peer, expected.algorithm);
    if (digest && digest.value() == expected.value) {
      match = true;
      break;
    }
  }
  X509_free(peer);
  return match;
}

void DtlsTransport::handle_datagram(std::span<const std::byte> datagram, Clock::time_point received) {
  if (finished() || datagram.empty()) return;
  // RFC 7983: DTLS records start with a content type from 20 to 63.
  auto first = std::to_integer<unsigned>(datagram[0]);
  if (first < 20 || first > 63) return;
  BIO_write(read_bio_, datagram.data(), static_cast<int>(datagram.size()));
  // A session still in New starts its handshake on the first DTLS datagram it receives, so the
  // server side needs no separate call to start.
  if (state_ == State::New)
    start(received);
  else if (state_ == State::Handshaking)
    continue_handshake();
  // Runs in the same call that completed the handshake too, so application data arriving with the
  // final flight is not left waiting.
  if (state_ == State::Connected) read_application_data(received);
  // Whatever a record left unread belongs to this datagram only.
  (void)BIO_reset(read_bio_);
}

void DtlsTransport::read_application_data(Clock::time_point received) {
  // The buffer holds one full 16384-byte record plus headroom. SSL_read is repeated until the
  // memory BIO runs dry.
  if (read_buffer_.empty()) read_buffer_.resize(16384 + 512);  // one record; off the small stack
  while (state_ == State::Connected) {
    int n = SSL_read(ssl_, read_buffer_.data(), static_cast<int>(read_buffer_.size()));
    if (n > 0) {
      callbacks_.on_data({read_buffer_.data(), static_cast<std::size_t>(n)}, received);
      continue;
    }
    int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    // A close_notify from the peer closes the session instead of failing it.
    if (error == SSL_ERROR_ZERO_RETURN) {
      move_to(State::Closed);
      CORVANE_LOG_AT(log::Level::Info, kTarget, "DTLS close_notify received");
      callbacks_.on_close_notify();
      return;
    }
    fail("DTLS session failed: " + openssl_error_text());
    return;
  }
}

// Returns false before the handshake completes, after the session closes or fails, or when
// SSL_write fails. On failure the error queue is cleared so it cannot leak into a later
// openssl_error_text.
bool DtlsTransport::send(std::span<const std::byte> data) {
  if (state_ != State::Connected) return false;
  int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (n <= 0) {
    ERR_clear_error();
    return false;
  }
  return true;
}

void DtlsTransport::tick(Clock::time_point now) {
  if (state_ != State::Handshaking) return;
  if (now - handshake_started_ > kHandshakeLimit) {
    fail("DTLS handshake timed out");
    return;
  }
  // DTLSv1_handle_timeout retransmits the last flight once its timer has expired, and does nothing
  // otherwise.
  if (DTLSv1_handle_timeout(ssl_) < 0) fail("DTLS handshake failed: " + openssl_error_text());
}

// close_notify is sent only from Connected. No callback is fired for a local close.
void DtlsTransport::close() {
  bool connected = state_ == State::Connected;
  if (!move_to(State::Closed)) return;
  if (connected) {
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
}

void DtlsTransport::fail(std::string reason) {
  // Once the session is closed or failed, the move is refused and on_failed does not fire.
  if (!move_to(State::Failed)) return;
  callbacks_.on_failed(std::move(reason));
}

}  // namespace corvane::rtc
