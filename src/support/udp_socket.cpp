#include "support/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// A decimal port number from 0 to 65535, digits only.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// An address literal with its port, ready for connect(): "1.2.3.4:5" or "[v6]:5".
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string host(text.substr(0, colon));
  SocketAddress address;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    if (const auto percent = host.find('%'); percent != std::string::npos) {
      const std::string_view digits = std::string_view(host).substr(percent + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scope);
      if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      host.resize(percent);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    v6->sin6_scope_id = scope;
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  address.length = sizeof(sockaddr_in);
  return address;
}

Result<void> connect_to(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) != 0) return last_os_error();
  return {};
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

Result<UdpSocket> UdpSocket::bind(std::string_view local_address) {
  const auto address = parse_socket_address(local_address);
  if (!address || address->storage.ss_family != AF_INET) return Error{"invalid socket address"};
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return last_os_error();
  UdpSocket socket(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0)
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
  if (const auto literal = parse_socket_address(target))
    return connect_to(fd_, reinterpret_cast<const sockaddr*>(&literal->storage), literal->length);

  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return Error{"invalid socket address"};
  const auto port = parse_port(target.substr(colon + 1));
  if (!port) return Error{"invalid port value"};
  const std::string host(target.substr(0, colon));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* raw = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc);
    return Error{"failed to lookup address information: " + reason};
  }

  std::optional<Error> last_error;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    sockaddr_storage storage{};
    if (entry->ai_addrlen > sizeof storage) continue;
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    if (storage.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(*port);
    else if (storage.ss_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(*port);
    auto attempt = connect_to(fd_, reinterpret_cast<const sockaddr*>(&storage), entry->ai_addrlen);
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
