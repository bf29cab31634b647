#pragma once
// DTLS 1.2 over ICE (RFC 8261 below SCTP). Datagrams out go whole to a callback (our own write
// BIO, so record boundaries survive); datagrams in are fed one at a time. The remote certificate
// is checked against the offer's fingerprints only.
//
// Not thread-safe: every call is made under io_mutex() (see rtc/io_lock.h).
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/clock.h"
#include "rtc/fingerprint.h"
#include "support/result.h"

namespace corvane::rtc {

class DtlsTransport {
 public:
  enum class Role { Client, Server };
  using Clock = rtc::Clock;
  struct Callbacks {
    std::function<void(std::span<const std::byte>)> send_datagram;
    std::function<void()> on_connected;  // handshake done and fingerprint verified
    // One record's application data, and when the datagram that carried it arrived.
    std::function<void(std::span<const std::byte>, Clock::time_point received)> on_data;
    std::function<void()> on_close_notify;
    std::function<void(std::string)> on_failed;
  };

  static Result<std::unique_ptr<DtlsTransport>> create(const Certificate& certificate, Role role,
                                                       std::vector<Fingerprint> remote,
                                                       Callbacks callbacks);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // Starts the handshake, its time limit counted from `now`; what it sends is held until
  // transport_ready().
  void start(Clock::time_point now);
  // The path below is up: flush what was held and send from now on.
  void transport_ready();
  void handle_datagram(std::span<const std::byte> datagram, Clock::time_point received);
  // Application data (one SCTP packet); false when the session cannot carry it.
  bool send(std::span<const std::byte> data);
  // Ends a handshake past its time limit at `now`, and lets OpenSSL retransmit when its own
  // timer (on the real clock) has run out.
  void tick(Clock::time_point now);
  // Sends close_notify once.
  void close();

 private:
  DtlsTransport() = default;
  static int bio_write(BIO* bio, const char* data, int length);
  static long bio_ctrl(BIO* bio, int command, long number, void* pointer);
  void output(std::span<const std::byte> datagram);
  void continue_handshake();
  void read_application_data(Clock::time_point received);
  void fail(std::string reason);
  bool verify_remote();

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* read_bio_ = nullptr;  // owned by ssl_
  BIO_METHOD* write_method_ = nullptr;
  Role role_ = Role::Client;
  std::vector<Fingerprint> remote_;
  Callbacks callbacks_;
  // New → Handshaking → Connected; Closed or Failed from any of these, and then nothing more
  // goes in or out.
  enum class State { New, Handshaking, Connected, Closed, Failed };
  // The one place that decides which state changes are legal; false when this one is not.
  bool move_to(State next);
  bool finished() const { return state_ == State::Closed || state_ == State::Failed; }
  State state_ = State::New;
  // The path below, which comes up on its own time, before or during the handshake: until
  // then what the session writes is held.
  bool path_ready_ = false;
  std::vector<std::vector<std::byte>> held_;
  std::vector<std::byte> read_buffer_;
  Clock::time_point handshake_started_;
};

}  // namespace corvane::rtc
