/*
 * Drives PeerConnection through its public interface on a real Runtime. One test checks the ICE
 * server lists accepted at creation. Another answers a recorded browser offer and checks that
 * candidates join the local description only once gathering completes. A third checks that calls
 * made in the wrong order are refused. fixture loads the SDP files from the source tree.
 */
#include "rtc/peer_connection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/runtime.h"

namespace corvane::rtc {
namespace {

// Reads the whole fixture in binary, so the SDP's CRLF line ends stay as they are. A missing file
// gives an empty string, which the answer test rejects before using it.
std::string fixture(const std::string& name) {
  std::ifstream file(std::string(CORVANE_SOURCE_DIR) + "/tests/unit/rtc/fixtures/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct PeerConnectionTest : ::testing::Test {
  std::unique_ptr<Runtime> runtime = Runtime::build({"rtc test", kThreadStackSize, {}}).value();

  // Only the ICE servers are set; every other configuration field keeps its default.
  Result<std::shared_ptr<PeerConnection>> create(std::vector<IceServer> servers = {}) {
    PeerConnectionConfiguration configuration;
    configuration.ice_servers = std::move(servers);
    return PeerConnection::create(configuration, *runtime);
  }
};

TEST_F(PeerConnectionTest, CreationChecksIceServers) {
  struct Case {
    IceServer server;
    bool ok;
  };
  // A TURN URL needs both a username and a credential, while STUN takes a username alone. One bad
  // URL fails the whole server, and so does an empty host.
  for (const auto& c : {
           Case{{{"stun:127.0.0.1:3478"}, "", ""}, true},
           Case{{{"stun:127.0.0.1"}, "user", ""}, true},  // STUN needs no credential
           Case{{{"turn:127.0.0.1?transport=udp"}, "user", "secret"}, true},
           Case{{{"turn:127.0.0.1"}, "", "secret"}, false},
           Case{{{"turn:127.0.0.1"}, "user", ""}, false},
           Case{{{"stun:127.0.0.1", "http://127.0.0.1"}, "", ""}, false},
           Case{{{"stun:"}, "", ""}, false},
       }) {
    auto pc = create({c.server});
    // The last URL of each case is the one that decides it, so it names the case.
    EXPECT_EQ(pc.ok(), c.ok) << c.server.urls.back() << (pc ? "" : ": " + pc.error().message);
    if (!pc) {
      // No refused case may echo the credential in its error message.
      EXPECT_EQ(pc.error().message.find("secret"), std::string::npos) << "credential in an error";
    }
  }
}

TEST_F(PeerConnectionTest, AnswersAnOfferWithCandidatesAfterGathering) {
  auto pc = create().value();
  EXPECT_EQ(pc->state(), PeerConnectionState::New);
  DataChannelInit init;
  init.ordered = false;
  init.protocol = "raw";
  auto channel = pc->create_data_channel("data", init);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel.value()->label(), "data");
  EXPECT_FALSE(channel.value()->is_open());

  auto offer = fixture("chromium_data_offer.sdp");
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(pc->set_remote_description({SdpType::Offer, offer}));
  // A remote description can be set only once.
  EXPECT_FALSE(pc->set_remote_description({SdpType::Offer, offer})) << "a second offer";
  auto answer = pc->create_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value().type, SdpType::Answer);
  // Gathering has not started yet, so the answer has no candidates.
  EXPECT_EQ(answer.value().sdp.find("a=candidate"), std::string::npos);

  // The future is taken before gathering starts, so it cannot miss the end of gathering.
  auto gathered = pc->gathering_complete();
  ASSERT_TRUE(pc->set_local_description(answer.value()));
  ASSERT_EQ(gathered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A future requested after gathering has ended is ready at once.
  EXPECT_EQ(pc->gathering_complete().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto local = pc->local_description();
  ASSERT_TRUE(local);
  EXPECT_NE(local->sdp.find("a=end-of-candidates"), std::string::npos);
  EXPECT_NE(local->sdp.find("a=setup:active"), std::string::npos);
  EXPECT_EQ(pc->state(), PeerConnectionState::Connecting);
  // We are the DTLS client: our channels take even stream ids.
  EXPECT_EQ(channel.value()->id() % 2, 0);
  // The channel has an id but is not open, so a send fails.
  EXPECT_FALSE(channel.value()->send(std::vector<std::byte>(4)).ok()) << "not open yet";
}

TEST_F(PeerConnectionTest, RefusesStepsOutOfOrder) {
  auto pc = create().value();
  // A fresh connection has no remote offer, so it cannot make or set an answer. An answer cannot
  // come first as the remote description, a bare "v=0" offer is refused, and no local description
  // exists.
  EXPECT_FALSE(pc->create_answer());
  EXPECT_FALSE(pc->set_local_description({SdpType::Answer, ""}));
  EXPECT_FALSE(pc->set_remote_description({SdpType::Answer, fixture("chromium_data_offer.sdp")}));
  EXPECT_FALSE(pc->set_remote_description({SdpType::Offer, "v=0\r\n"}));
  EXPECT_FALSE(pc->local_description());
}

}  // namespace
}  // namespace corvane::rtc
