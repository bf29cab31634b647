#pragma once
// A UDP socket of the IPv4 family that owns its descriptor.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace corvane {

// "<strerror text> (os error <n>)", the form every socket error is shown in.
std::string os_error_text(int code);

// The outcome of one receive: a datagram of `size` bytes, or an operating-system error.
struct UdpReceive {
  std::size_t size = 0;
  int error = 0;  // errno; 0 when a datagram arrived

  bool ok() const { return error == 0; }
  // The receive time-out expired (or the socket would have blocked).
  bool timed_out() const;
  std::string error_text() const { return os_error_text(error); }
};

class UdpSocket {
 public:
  // Binds a new IPv4 UDP socket to a literal "a.b.c.d:port".
  static Result<UdpSocket> bind(std::string_view local_address);

  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }

  // Connects to `target`: a literal socket address ("1.2.3.4:5", "[::1]:5"), or else
  // "host:port" split at the last ':' and resolved, each address tried in the resolver's order.
  Result<void> connect(std::string_view target);

  Result<void> set_receive_timeout(std::chrono::milliseconds timeout);

  // A new descriptor for the same socket (shares its options, its time-out included).
  Result<UdpSocket> duplicate() const;

  // Receives one datagram into `buffer`. A datagram longer than the buffer is reported as
  // EMSGSIZE ("Message too long") rather than handed over cut short.
  UdpReceive receive(std::span<std::byte> buffer);

  // Sends `data` as one datagram on the connected socket.
  Result<std::size_t> send(std::span<const std::byte> data);

  void close();

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvane
