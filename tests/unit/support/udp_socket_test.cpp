#include "support/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

std::uint16_t port_of(const UdpSocket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

struct Pair {
  UdpSocket service = UdpSocket::bind("127.0.0.1:0").value();
  UdpSocket tool = UdpSocket::bind("0.0.0.0:0").value();
  Pair() {
    EXPECT_TRUE(tool.connect("127.0.0.1:" + std::to_string(port_of(service))).ok());
    EXPECT_TRUE(service.connect("127.0.0.1:" + std::to_string(port_of(tool))).ok());
    EXPECT_TRUE(tool.set_receive_timeout(500ms).ok());
  }
};

TEST(UdpSocket, ConnectResolvesLiteralsAndNamesAndReportsEachFailure) {
  const UdpSocket service = UdpSocket::bind("127.0.0.1:0").value();
  const std::string port = std::to_string(port_of(service));
  struct Case {
    std::string target;
    std::string error;  // empty: the connect succeeds
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, ""},
      {"localhost:" + port, ""},  // may resolve to ::1 first; the IPv4 address is then taken
      {"127.0.0.1:65536", "invalid port value"},
      {"127.0.0.1:abc", "invalid port value"},
      {"127.0.0.1:", "invalid port value"},
      {"127.0.0.1", "invalid socket address"},
      {"[::1]:" + port, "Address family not supported by protocol (os error 97)"},
      {"::1:" + port, "Address family not supported by protocol (os error 97)"},
      {"no-such-host.invalid:" + port, "failed to lookup address information: "},
  };
  for (const Case& c : cases) {
    UdpSocket socket = UdpSocket::bind("0.0.0.0:0").value();
    const auto result = socket.connect(c.target);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.target << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.ok()) << c.target;
      EXPECT_EQ(result.error().message.rfind(c.error, 0), 0u)
          << c.target << ": " << result.error().message;
    }
  }
}

TEST(UdpSocket, BindRefusesAnAddressThatIsNotLocal) {
  auto bound = UdpSocket::bind("192.0.2.1:0");
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message, "Cannot assign requested address (os error 99)");
  EXPECT_FALSE(UdpSocket::bind("localhost:0").ok());  // literals only
}

TEST(UdpSocket, ReceivesWholeDatagramsUpToTheBufferAndRefusesLongerOnes) {
  Pair pair;
  std::vector<std::byte> buffer(2040);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2040}}) {
    std::vector<std::byte> data(size, std::byte{0x5a});
    ASSERT_TRUE(pair.service.send(data).ok());
    const UdpReceive received = pair.tool.receive(buffer);
    ASSERT_TRUE(received.ok()) << size << ": " << received.error_text();
    EXPECT_EQ(received.size, size);
  }

  // One byte too many: an error, never the first 2040 bytes.
  ASSERT_TRUE(pair.service.send(std::vector<std::byte>(2041, std::byte{1})).ok());
  const UdpReceive too_long = pair.tool.receive(buffer);
  EXPECT_FALSE(too_long.ok());
  EXPECT_FALSE(too_long.timed_out());
  EXPECT_EQ(too_long.error_text(), "Message too long (os error 90)");

  // The socket stays usable, and silence is a time-out, not an error.
  ASSERT_TRUE(pair.service.send(std::vector<std::byte>(3, std::byte{2})).ok());
  EXPECT_EQ(pair.tool.receive(buffer).size, 3u);
  const UdpReceive silent = pair.tool.receive(buffer);
  EXPECT_TRUE(silent.timed_out()) << silent.error_text();
}

TEST(UdpSocket, DuplicateSharesTheConnectionAndTheTimeout) {
  Pair pair;
  UdpSocket duplicate = pair.tool.duplicate().value();
  pair.tool.close();  // the duplicate keeps the socket alive
  const std::vector<std::byte> data = {std::byte{7}, std::byte{8}};
  ASSERT_TRUE(duplicate.send(data).ok());
  std::vector<std::byte> buffer(16);
  ASSERT_TRUE(pair.service.set_receive_timeout(2000ms).ok());
  EXPECT_EQ(pair.service.receive(buffer).size, 2u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(duplicate.receive(buffer).timed_out());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);  // the 500 ms set on the original
}

TEST(UdpSocket, RefusalOfAClosedPortSurfacesOnTheNextSendAndReceive) {
  const std::uint16_t closed_port = port_of(UdpSocket::bind("127.0.0.1:0").value());
  UdpSocket socket = UdpSocket::bind("0.0.0.0:0").value();
  ASSERT_TRUE(socket.connect("127.0.0.1:" + std::to_string(closed_port)).ok());
  ASSERT_TRUE(socket.set_receive_timeout(500ms).ok());
  const std::vector<std::byte> data(4, std::byte{1});

  ASSERT_TRUE(socket.send(data).ok());
  std::this_thread::sleep_for(50ms);
  auto refused = socket.send(data);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Connection refused (os error 111)");

  ASSERT_TRUE(socket.send(data).ok());
  std::this_thread::sleep_for(50ms);
  std::vector<std::byte> buffer(16);
  const UdpReceive received = socket.receive(buffer);
  EXPECT_EQ(received.error_text(), "Connection refused (os error 111)");
  EXPECT_FALSE(received.timed_out());
}

}  // namespace
}  // namespace corvane
