#include "support/udp_socket.h"

#include "support/socket_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

bool UdpReceive::timed_out() const {
  return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT;
}

namespace {

Error last_os_error() { return Error{os_error_text(errno)}; }

Result<void> connect_to(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) != 0) return last_os_error();
  return {};
}

}  // namespace

Result<UdpSocket> UdpSocket::bind(std::string_view local_address) {
  const auto address = parse_socket_address(local_address);
  if (!address || address->storage.ss_family != AF_INET) return Error{"invalid socket address"};
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_os_error();
  UdpSocket socket(fd);
  if (::bind(fd, address->get(), address->length) != 0)
    return last_os_error();
  return socket;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<void> UdpSocket::connect(std::string_view target) {
  auto addresses = resolve_socket_addresses(target);
  if (!addresses) return addresses.error();
  std::optional<Error> last_error;
  for (const SocketAddress& address : addresses.value()) {
    auto attempt = connect_to(fd_, address.get(), address.length);
    if (attempt) return attempt;
    last_error = attempt.error();
  }
  if (last_error) return *last_error;
  return Error{"could not resolve to any addresses"};
}

Result<void> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_os_error();
  return {};
}

Result<UdpSocket> UdpSocket::duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_os_error();
  return UdpSocket(fd);
}

UdpReceive UdpSocket::receive(std::span<std::byte> buffer) {
  iovec vector{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  while (true) {
    const ssize_t received = ::recvmsg(fd_, &message, 0);
    if (received >= 0) {
      // The kernel cut the datagram to fit: never hand on part of one.
      if (message.msg_flags & MSG_TRUNC) return UdpReceive{0, EMSGSIZE};
      return UdpReceive{static_cast<std::size_t>(received), 0};
    }
    if (errno != EINTR) return UdpReceive{0, errno};
  }
}

Result<std::size_t> UdpSocket::send(std::span<const std::byte> data) {
  while (true) {
    const ssize_t sent = ::send(fd_, data.data(), data.size(), 0);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) return last_os_error();
  }
}

}  // namespace corvane
