/*
 * Tests the WebSocket route of signalling against a local test server that speaks both ws and wss.
 * For each connection the server reports its path, the Authorization header, the frames the client
 * wrote, how the connection ended, and, for published answers, whether the message verified.
 * fetch_offer reads a signed offer from the endpoint when Publish is true and PublishType is "ws",
 * reads the console when Publish is not true or PublishType is absent, and logs any other type and
 * returns empty. publish_answer sends one signed message or prints the encoded answer. Header
 * building, URL checks and timeouts are covered too, with failures checked in death tests.
 */
#include "bin/corvane/signalling_websocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "../support/ws_test_server.h"
#include "bin/corvane/answer_publishing.h"
#include "bin/corvane/signalling_console.h"
#include "console_fixtures.h"
#include "support/base64.h"
#include "support/fatal.h"

namespace corvane {
namespace {

using ::testing::ExitedWithCode;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using ::testing::StrEq;
using testing::capture_stdout;
using testing::query_escape;
using testing::StdinFrom;
using testing::WsTestServer;

// The key holds a non-ASCII letter, so query escaping and key handling both see UTF-8.
const std::string kPsk = "pre-shared k\u00e9y";
// The offer text the server delivers inside a signed message; fetch_offer must return it
// unchanged.
const std::string kOffer = base64_encode(std::string_view("{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}"));
const rtc::SessionDescription kAnswer{rtc::SdpType::Answer, "v=0\r\ns=answer\r\n"};

// The whole standard error of a stop after one error line of the logger.
std::string only_error_line(const std::string& text) { return "^\\[[^\n]*ERROR[^\n]*\\] " + text + "\n$"; }

class WebSocketSignallingTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, and SSL_CERT_FILE points at its CA file so that wss
  // connections to it can be trusted.
  static void SetUpTestSuite() {
    server = std::make_unique<WsTestServer>();
    ::setenv("SSL_CERT_FILE", server->ca_file.c_str(), 1);
  }
  static void TearDownTestSuite() { server.reset(); }

  // Sets up the websocket route with Basic credentials user and pass, and PSK peer authentication
  // with kPsk.
  static Configuration ws_configuration(const std::string& endpoint) {
    Configuration configuration;
    configuration.Publish = true;
    configuration.PublishType = "ws";
    configuration.PublishEndpoint = endpoint;
    configuration.PublishAuthUser = "user";
    configuration.PublishAuthPass = "pass";
    configuration.PeerAuthType = "PSK";
    configuration.PeerPSK = kPsk;
    return configuration;
  }

  // The test server reads the key and payload from the query; extra appends options it also reads,
  // such as tamper, skew or delay.
  static std::string signed_offer_path(const std::string& extra = "") {
    return "/signed?psk=" + query_escape(kPsk) + "&payload=" + query_escape(kOffer) + extra;
  }

  static std::unique_ptr<WsTestServer> server;
};

// The server exists only between SetUpTestSuite and TearDownTestSuite.
std::unique_ptr<WsTestServer> WebSocketSignallingTest::server;

TEST(AuthorizationHeaders, FollowTheSchemeWord) {
  struct Case {
    std::optional<std::string> type;
    std::optional<std::string> user;
    std::optional<std::string> pass;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Without a type, Basic is used, and a missing password still yields a header. Bearer sends the
  // user value unchanged as the token. The type word is matched case by case, and an empty or
  // unknown type gives no header.
  const Case cases[] = {
      {std::nullopt, "alice", "secret", {{"Authorization", "Basic YWxpY2U6c2VjcmV0"}}},
      {"Basic", "alice", std::nullopt, {{"Authorization", "Basic YWxpY2U6"}}},
      {"Basic", "j\u00fcrgen", "p:w", {{"Authorization", "Basic asO8cmdlbjpwOnc="}}},
      {"Bearer", "tok.en+/=", "ignored", {{"Authorization", "Bearer tok.en+/="}}},
      {"basic", std::nullopt, std::nullopt, {}},
      {"", std::nullopt, std::nullopt, {}},
      {"Digest", "alice", "secret", {}},
  };
  for (const auto& c : cases) {
    Configuration configuration;
    configuration.PublishAuthType = c.type;
    configuration.PublishAuthUser = c.user;
    configuration.PublishAuthPass = c.pass;
    EXPECT_EQ(build_authorization_headers(configuration), c.headers) << c.type.value_or("(absent)");
  }
}

// For no type, Basic and Bearer alike, a missing user stops both routes before the endpoint is
// even looked at.
TEST(AuthorizationHeadersDeathTest, NeedAUserForBasicAndBearerBeforeAnythingElse) {
  for (auto type : {std::optional<std::string>(), std::optional<std::string>("Basic"),
                    std::optional<std::string>("Bearer")}) {
    Configuration configuration;
    configuration.Publish = true;
    configuration.PublishType = "ws";
    configuration.PublishAuthType = type;
    // No endpoint either: the header list is checked first, on both routes.
    EXPECT_EXIT(fetch_offer(configuration), ExitedWithCode(kFatalExitStatus),
                StrEq("No user specified for WS(S) basic auth.\n"));
    EXPECT_EXIT(publish_answer(configuration, kAnswer), ExitedWithCode(kFatalExitStatus),
                StrEq("No user specified for WS(S) basic auth.\n"));
  }
}

// The endpoint on port 1 would refuse a connection, so getting the console's text back shows that
// none was tried.
TEST(OfferRoute, ReadsTheConsoleUnlessPublishingOverWs) {
  Configuration configuration;
  configuration.PublishType = "ws";
  configuration.PublishEndpoint = "ws://127.0.0.1:1/";  // a connection attempt would fail
  for (auto publish : {std::optional<bool>(), std::optional<bool>(false)}) {
    configuration.Publish = publish;
    StdinFrom input("Zm9v\n");
    EXPECT_EQ(fetch_offer(configuration), "Zm9v");
  }
  configuration.Publish = true;
  configuration.PublishType.reset();
  StdinFrom input("YmFy\r\n");
  EXPECT_EQ(fetch_offer(configuration), "YmFy");
}

TEST(OfferRouteDeathTest, AnotherPublishTypeLeavesAnEmptyOfferThatDecodingRefuses) {
  Configuration configuration;
  configuration.Publish = true;
  configuration.PublishType = "WS";
  configuration.PublishEndpoint = "ws://127.0.0.1:1/";
  StdinFrom input(kOffer + "\n");  // not read either
  // The unknown type is logged, fetch_offer returns empty, and decode_offer then stops on the
  // empty text; the pattern covers both lines.
  EXPECT_EXIT(decode_offer(fetch_offer(configuration)), ExitedWithCode(kFatalExitStatus),
              MatchesRegex("^\\[[^\n]*\\] Unsupported PublishType: WS\n"
                           "Error parsing the offer!: EOF while parsing a value.*"));
}

TEST_F(WebSocketSignallingTest, TakesASignedOfferOverWsAndWss) {
  // The same check runs over a plain connection and over TLS.
  for (const auto& base : {server->ws_url(""), server->wss_url("")}) {
    auto configuration = ws_configuration(base + signed_offer_path());
    EXPECT_EQ(fetch_offer(configuration), kOffer) << base;
    auto report = server->next_report();
    // The server must have received the Basic header built from user and pass.
    EXPECT_EQ(report["authorization"], "Basic dXNlcjpwYXNz");
    EXPECT_EQ(report["frames"].size(), 0u) << "nothing is written on the offer connection";
    // The client closes without writing, so the server sees either a clean end of stream or an
    // error on the closed connection.
    EXPECT_TRUE(report["eof"].get<bool>() || !report["error"].is_null()) << report;
  }
  // Without PeerAuthType the offer is still read and verified as with "PSK".
  auto configuration = ws_configuration(server->ws_url(signed_offer_path()));
  configuration.PeerAuthType.reset();
  EXPECT_EQ(fetch_offer(configuration), kOffer);
  // Each connection leaves one report, and taking it keeps later next_report calls matched to
  // their own connections.
  server->next_report();
}

TEST_F(WebSocketSignallingTest, StopsWithTheStepOfEachFailure) {
  struct Case {
    std::string path;
    std::function<void(Configuration&)> change;
    ::testing::Matcher<const std::string&> message;
    // False where the client may send a close frame after the server misbehaves, so frames are not
    // checked for that case.
    bool writes_nothing = true;
  };
  const auto keep = [](Configuration&) {};
  // Each case reaches a different step. A tampered message or another key fails the MAC check. A
  // skew of -40, or a skew of 3 once sTimeTolerance is 1, fails the time check. A payload of the
  // wrong shape fails deserialization. Silence with TimeoutCountMax 1 ends in a receive timeout.
  // The remaining paths send message kinds the client refuses, or a peer type with the wrong case.
  const Case cases[] = {
      {signed_offer_path("&tamper=1"), keep,
       StrEq("An error occured while deserializing.: MAC tag mismatch\n")},
      {signed_offer_path(), [](Configuration& c) { c.PeerPSK = "another key"; },
       StrEq("An error occured while deserializing.: MAC tag mismatch\n")},
      {signed_offer_path("&skew=-40"), keep,
       StrEq("Authentication error.: MessageTooOldOrTooNewError\n")},
      {signed_offer_path("&skew=3"), [](Configuration& c) { c.sTimeTolerance = 1; },
       StrEq("Authentication error.: MessageTooOldOrTooNewError\n")},
      {"/text?payload=" + query_escape("{\"MAC\":\"00\"}"), keep,
       StartsWith("Deserialization error.: missing field `MessageWithTime`")},
      {"/silent", [](Configuration& c) { c.TimeoutCountMax = 1; }, StartsWith("WS: Unable to receive.: ")},
      {"/hangup", keep, StartsWith("WS: Unable to receive.: "), false},
      // Failing the connection for invalid data may send a close frame (status 1007).
      {"/badtext", keep, StartsWith("WS: Unable to receive.: "), false},
      {"/binary", keep, MatchesRegex(only_error_line("Malformed response received from the WS endpoint"))},
      {"/ping", keep, MatchesRegex(only_error_line("Malformed response received from the WS endpoint"))},
      {"/close", keep, MatchesRegex(only_error_line("Malformed response received from the WS endpoint"))},
      {signed_offer_path(), [](Configuration& c) { c.PeerAuthType = "psk"; },
       MatchesRegex(only_error_line("Unsupported peer authentication type: psk"))},
  };
  for (const auto& c : cases) {
    auto configuration = ws_configuration(server->ws_url(c.path));
    c.change(configuration);
    EXPECT_EXIT(fetch_offer(configuration), ExitedWithCode(kFatalExitStatus), c.message) << c.path;
    auto report = server->next_report();
    // The report's path is compared without its query string.
    EXPECT_EQ(report["path"], c.path.substr(0, c.path.find('?')));
    if (c.writes_nothing) {
      EXPECT_EQ(report["frames"].size(), 0u) << c.path << ": no pong, close or other frame " << report;
    }
  }
}

TEST_F(WebSocketSignallingTest, AHugeTimeoutCountMaxMeansPracticallyNoTimeout) {
  // Even the largest counts must still let the client wait for the half-second delayed reply
  // rather than end the read early.
  for (std::uint64_t count : {std::uint64_t{9'223'372'037}, std::uint64_t{INT64_MAX}, UINT64_MAX}) {
    auto configuration = ws_configuration(server->ws_url(signed_offer_path("&delay=0.5")));
    configuration.TimeoutCountMax = count;
    EXPECT_EQ(fetch_offer(configuration), kOffer) << count;
    server->next_report();
  }
}

TEST(OfferRouteDeathTest, RefusesControlCharactersFromTheConfigurationBeforeConnecting) {
  struct Case {
    std::optional<std::string> type;
    std::string user;
    std::string endpoint;
    std::string message;
  };
  // Nothing listens on port 1: a connection attempt would end with "cannot connect".
  const Case cases[] = {
      {"Bearer", "token\r\nX-Injected: yes", "ws://127.0.0.1:1/",
       "the value of request header Authorization holds a control character (such as CR or LF); "
       "no connection was made\n"},
      {"Bearer", "tok\x7f", "ws://127.0.0.1:1/",
       "the value of request header Authorization holds a control character (such as CR or LF); "
       "no connection was made\n"},
      {std::nullopt, "user", "ws://127.0.0.1:1/x\r\nX-Injected: yes",
       "the URL holds a control character at offset 18\n"},
  };
  // The same configuration must stop both routes with the same message before any connection. In
  // the URL case, offset 18 is the \r after "/x".
  for (const auto& c : cases) {
    Configuration configuration;
    configuration.Publish = true;
    configuration.PublishType = "ws";
    configuration.PublishAuthType = c.type;
    configuration.PublishAuthUser = c.user;
    configuration.PublishEndpoint = c.endpoint;
    EXPECT_EXIT(fetch_offer(configuration), ExitedWithCode(kFatalExitStatus), StrEq(c.message)) << c.user;
    EXPECT_EXIT(publish_answer(configuration, kAnswer), ExitedWithCode(kFatalExitStatus), StrEq(c.message))
        << c.user;
  }
}

// The offer connection's time-outs, ten seconds without TimeoutCountMax. That the read ends on
// its time-out shows in the "/silent" case above.
TEST(OfferConnectionTimeout, IsTimeoutCountMaxSecondsAndTenWithout) {
  using std::chrono::seconds;
  // With no count the timeout is ten seconds. UINT64_MAX gives seconds::max(), so the largest
  // counts never wrap to a short timeout.
  const std::pair<std::optional<std::uint64_t>, seconds> cases[] = {
      {std::nullopt, seconds(10)},
      {1, seconds(1)},
      {UINT64_MAX, seconds::max()},
  };
  for (const auto& [count, timeout] : cases) {
    Configuration configuration;
    configuration.TimeoutCountMax = count;
    EXPECT_EQ(offer_connection_timeout(configuration), timeout) << count.value_or(0);
  }
}

// The "none" type yields no header and needs no user, so each stop here comes from the endpoint
// itself.
TEST(OfferRouteDeathTest, StopsOnABadEndpoint) {
  Configuration configuration;
  configuration.Publish = true;
  configuration.PublishType = "ws";
  configuration.PublishAuthType = "none";
  EXPECT_EXIT(fetch_offer(configuration), ExitedWithCode(kFatalExitStatus),
              StrEq("No WS(S) endpoint specified.\n"));
  configuration.PublishEndpoint = "not a url";
  // The parse error's wording is not pinned; the pattern requires only a non-empty line ending in
  // a newline.
  EXPECT_EXIT(fetch_offer(configuration), ExitedWithCode(kFatalExitStatus), MatchesRegex(".+\n"));
  configuration.PublishEndpoint = "ws://127.0.0.1:1/";
  EXPECT_EXIT(fetch_offer(configuration), ExitedWithCode(kFatalExitStatus),
              StrEq("cannot connect to 127.0.0.1:1: Connection refused\n"));
  EXPECT_EXIT(publish_answer(configuration, kAnswer), ExitedWithCode(kFatalExitStatus),
              StrEq("cannot connect to 127.0.0.1:1: Connection refused\n"));
  // publish_answer checks for a missing endpoint as well.
  configuration.PublishEndpoint.reset();
  EXPECT_EXIT(publish_answer(configuration, kAnswer), ExitedWithCode(kFatalExitStatus),
              StrEq("No WS(S) endpoint specified.\n"));
}

// Over ws and wss, with PeerAuthType set to PSK or left absent, publishing prints nothing and
// sends exactly one message, which the server verifies with the same key.
TEST_F(WebSocketSignallingTest, PublishesTheSignedAnswerOnce) {
  for (const auto& base : {server->ws_url(""), server->wss_url("")}) {
    for (auto peer_auth : {std::optional<std::string>("PSK"), std::optional<std::string>()}) {
      auto configuration = ws_configuration(base + "/receive?psk=" + query_escape(kPsk));
      configuration.PeerAuthType = peer_auth;
      auto before = std::chrono::system_clock::now();
      std::string printed = capture_stdout([&] { publish_answer(configuration, kAnswer); });
      EXPECT_EQ(printed, "");
      auto report = server->next_report();
      ASSERT_EQ(report["frames"].size(), 1u) << base << ": one message and no close frame " << report;
      EXPECT_TRUE(report["verified"].get<bool>()) << report;
      EXPECT_TRUE(report["compact"].get<bool>()) << report;
      EXPECT_EQ(report["message"], encode_description(kAnswer));
      // The timestamp is in microseconds since the epoch and must fall between the moment before
      // publishing and ten seconds after it.
      auto stamp = std::chrono::microseconds(std::stoll(report["timestamp"].get<std::string>()));
      EXPECT_LE(std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()),
                stamp);
      EXPECT_LE(stamp.count() - before.time_since_epoch() / std::chrono::microseconds(1),
                10'000'000);
    }
  }
}

// An unsupported peer type or publish type is only logged: nothing is printed, the process carries
// on and the answer goes nowhere.
TEST_F(WebSocketSignallingTest, LeavesTheAnswerUnsentOnUnsupportedSettings) {
  auto configuration = ws_configuration(server->ws_url("/receive?psk=x"));
  configuration.PeerAuthType = "psk";
  ::testing::internal::CaptureStderr();
  std::string printed = capture_stdout([&] { publish_answer(configuration, kAnswer); });
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  EXPECT_THAT(logged, ::testing::HasSubstr("] Unsupported peer authentication type: psk\n"));
  auto report = server->next_report();
  EXPECT_EQ(report["frames"].size(), 0u) << "the endpoint sees a connection close unused";

  // The capitalised "WS" is not the supported "ws", so this is an unknown publish type.
  configuration.PublishType = "WS";
  ::testing::internal::CaptureStderr();
  printed = capture_stdout([&] { publish_answer(configuration, kAnswer); });
  logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  EXPECT_THAT(logged, ::testing::HasSubstr("] Unsupported PublishType: WS\n"));

  // Publish not true: the console route, whatever PublishType says.
  configuration.Publish = false;
  configuration.PublishType = "ws";
  // The console route prints the encoded answer followed by a newline.
  printed = capture_stdout([&] { publish_answer(configuration, kAnswer); });
  EXPECT_EQ(printed, encode_description(kAnswer) + "\n");
  configuration.Publish = true;
  configuration.PublishType.reset();
  printed = capture_stdout([&] { publish_answer(configuration, kAnswer); });
  EXPECT_EQ(printed, encode_description(kAnswer) + "\n");
}

}  // namespace
}  // namespace corvane
