/*
 * Covers the peer setup helpers. on_peer_state_change puts four stop requests and one exit
 * notification on its channels for Disconnected or Failed, and only logs for other states.
 * build_ice_servers copies the URLs and keeps a credential only when a user name is given.
 * build_ice_udp_mux binds a host and port and stops with exit code 101 on any failure.
 */
#include "bin/corvane/peer_setup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace corvane {
namespace {

// Takes values off the stop channel until stop_requested gives false, which happens when the
// channel is empty, closed or holds a false.
std::size_t drain_trues(StopChannel::Receiver& receiver) {
  std::size_t count = 0;
  while (StopChannel::stop_requested(receiver)) ++count;
  return count;
}

TEST(PeerStateChange, DisconnectedAndFailedStopEveryoneAndEndTheSession) {
  for (auto state : {rtc::PeerConnectionState::Disconnected, rtc::PeerConnectionState::Failed}) {
    auto [stop_sender, stop_receiver] = StopChannel::create();
    auto [exit_sender, exit_receiver] = ExitNotifier::create();
    on_peer_state_change(state, stop_sender, exit_sender);
    // Four trues fill the StopChannel exactly, which is why a second call in the next test finds
    // it full.
    EXPECT_EQ(drain_trues(stop_receiver), 4u);
    EXPECT_TRUE(exit_receiver.try_receive().value.has_value());
  }
}

TEST(PeerStateChange, ASecondSetFindsTheChannelsFullAndReturnsAtOnce) {
  auto [stop_sender, stop_receiver] = StopChannel::create();
  auto [exit_sender, exit_receiver] = ExitNotifier::create();
  on_peer_state_change(rtc::PeerConnectionState::Disconnected, stop_sender, exit_sender);
  // The second call adds nothing: the count stays at four and only one exit notification waits.
  on_peer_state_change(rtc::PeerConnectionState::Failed, stop_sender, exit_sender);
  EXPECT_EQ(drain_trues(stop_receiver), 4u);
  EXPECT_TRUE(exit_receiver.try_receive().value.has_value());
  // A second try_receive that comes up empty shows the notifier held a single message.
  EXPECT_FALSE(exit_receiver.try_receive().value.has_value());
}

TEST(PeerStateChange, OtherStatesOnlyLog) {
  auto [stop_sender, stop_receiver] = StopChannel::create();
  auto [exit_sender, exit_receiver] = ExitNotifier::create();
  for (auto state : {rtc::PeerConnectionState::New, rtc::PeerConnectionState::Connecting,
                     rtc::PeerConnectionState::Connected, rtc::PeerConnectionState::Closed,
                     rtc::PeerConnectionState::Unspecified})
    on_peer_state_change(state, stop_sender, exit_sender);
  EXPECT_EQ(drain_trues(stop_receiver), 0u);
  EXPECT_FALSE(exit_receiver.try_receive().value.has_value());
}

TEST(BuildIceServers, CredentialsGoWithAUserNameOnly) {
  const std::vector<ICEServer> servers = {
      {{"stun:a:3478", "stun:b:3478"}, std::nullopt, std::nullopt},
      {{"turn:c:3478"}, std::nullopt, "ignored without a user"},
      {{"turn:d:3478"}, "user", ""},
      {{"turn:e:3478"}, "user", "secret"},
  };
  const auto built = build_ice_servers(servers);
  ASSERT_EQ(built.size(), 4u);
  EXPECT_EQ(built[0].urls, servers[0].URLs);
  // A credential without a user name is dropped, so both fields come out empty.
  EXPECT_EQ(built[1].username, "");
  EXPECT_EQ(built[1].credential, "");
  EXPECT_EQ(built[2].username, "user");
  // An empty credential string is accepted alongside a user name; only an absent one stops, as the
  // next test shows.
  EXPECT_EQ(built[2].credential, "");
  EXPECT_EQ(built[3].credential, "secret");
}

TEST(BuildIceServersDeathTest, AUserNameWithoutACredentialStops) {
  const std::vector<ICEServer> servers = {{{"stun:a:3478"}, "user", std::nullopt}};
  // The stop exits with code 101 and exactly this one line on standard error.
  EXPECT_EXIT(build_ice_servers(servers), testing::ExitedWithCode(101),
              "^Empty credentials are not allowed.\n$");
}

TEST(BuildIceUdpMux, BindsTheGivenPortOrThePortTheSystemPicks) {
  // Port 0 asks the system for a free port, and its number comes back in the result.
  const auto picked = build_ice_udp_mux("127.0.0.1:0");
  EXPECT_EQ(picked.host, "127.0.0.1");
  EXPECT_NE(picked.port, 0);
  const auto named = build_ice_udp_mux("localhost:" + std::to_string(picked.port));
  EXPECT_EQ(named.port, picked.port);
}

TEST(BuildIceUdpMuxDeathTest, EveryFailureStopsWithTheUnderlyingError) {
  // A raw loopback UDP socket holds a system-picked port, so binding the mux to that port must
  // fail with Address already in use.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  EXPECT_EXIT(build_ice_udp_mux(taken), testing::ExitedWithCode(101), "Address already in use");
  // A host without a port, and a port above 65535, fail while the address is parsed, before any
  // bind.
  EXPECT_EXIT(build_ice_udp_mux("127.0.0.1"), testing::ExitedWithCode(101), "invalid socket address");
  EXPECT_EXIT(build_ice_udp_mux("localhost:65536"), testing::ExitedWithCode(101), "invalid port value");
  ::close(fd);
}

}  // namespace
}  // namespace corvane
