/*
 * Checks connect_udp_socket by running each call in a forked child through run_forked, so its log
 * and exit code can be read and a fatal stop does not end the test process. The first test
 * connects to a loopback UDP service on a port the system picked. It reads back the receive
 * timeout and sends three bytes, which the parent then receives. The second test feeds a missing
 * port, bad ports and an unsupported address, and expects kFatalExitStatus after a fixed number of
 * log lines.
 */
#include "bin/corvane/local_socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "forwarding_fixtures.h"

namespace corvane {
namespace {

using testing::log_messages;
using testing::run_forked;

TEST(ConnectUdpSocket, ConnectsAndSetsTheOneSecondReceiveTimeout) {
  // Port 0 lets the system choose a free port, which is then read back so the child can be pointed
  // at it.
  auto service = UdpSocket::bind("127.0.0.1:0").value();
  const std::string port = std::to_string(testing::local_port(service));
  const auto run = run_forked([&] {
    UdpSocket socket = connect_udp_socket("127.0.0.1", port);
    timeval timeout{};
    socklen_t length = sizeof timeout;
    // Reading SO_RCVTIMEO back checks the one-second timeout without having to wait for it to
    // expire.
    getsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length);
    const std::vector<std::byte> data(3, std::byte{9});
    // The child reports through its exit code: 0 only if the send succeeded and the timeout is
    // exactly 1 s and 0 µs.
    return socket.send(data).ok() && timeout.tv_sec == 1 && timeout.tv_usec == 0 ? 0 : 1;
  });
  EXPECT_EQ(run.exit_code, 0) << run.log;
  EXPECT_EQ(log_messages(run.log),
            (std::vector<std::string>{"UDP socket requested",
                                      "Connecting to UDP to address 127.0.0.1 port " + port,
                                      "Connected UDP on address 127.0.0.1 port " + port}));
  std::vector<std::byte> buffer(16);
  // Bounds the parent's receive so a lost datagram fails the test after two seconds instead of
  // hanging it.
  ASSERT_TRUE(service.set_receive_timeout(std::chrono::milliseconds(2000)).ok());
  EXPECT_EQ(service.receive(buffer).size, 3u);
}

TEST(ConnectUdpSocket, StopsOnAMissingPortOrAFailedConnect) {
  struct Case {
    std::string address;
    std::optional<std::string> port;
    // Log lines written before the stop message, so the expected total is this plus one.
    std::size_t lines_before_stop;
    std::string stop_message;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", std::nullopt, 1, "Connecting port not specified\n"},
      {"127.0.0.1", "abc", 3, "UDP connect error: connect() to 127.0.0.1:abc: invalid port value\n"},
      {"127.0.0.1", "65536", 3,
       "UDP connect error: connect() to 127.0.0.1:65536: invalid port value\n"},
      {"::1", "5000", 3,
       "UDP connect error: connect() to ::1:5000: Address family not supported by protocol (os "
       "error 97)\n"},
  };
  for (const Case& c : cases) {
    const auto run = run_forked([&] {
      (void)connect_udp_socket(c.address, c.port);
      return 0;
    });
    EXPECT_EQ(run.exit_code, kFatalExitStatus) << c.stop_message;
    const auto messages = log_messages(run.log);
    ASSERT_EQ(messages.size(), c.lines_before_stop + 1) << run.log;
    EXPECT_EQ(messages.front(), "UDP socket requested");
    // Only the tail of the log is compared, so the stop message must be the last text written.
    EXPECT_EQ(run.log.substr(run.log.size() - c.stop_message.size()), c.stop_message);
  }
}

}  // namespace
}  // namespace corvane
