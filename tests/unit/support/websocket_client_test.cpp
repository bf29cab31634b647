#include "support/websocket_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ws_test_server.h"

namespace corvane {
namespace {

using testing::WsTestServer;
using namespace std::chrono_literals;

class WebSocketClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<WsTestServer>();
    ::setenv("SSL_CERT_FILE", server->ca_file.c_str(), 1);
  }
  static void TearDownTestSuite() { server.reset(); }

  static WebSocketClient connect(const std::string& url, const HeaderList& headers = {}) {
    auto parsed = parse_websocket_url(url);
    EXPECT_TRUE(parsed.ok()) << url;
    auto client = WebSocketClient::connect(parsed.value(), headers);
    if (!client.ok()) throw std::runtime_error(client.error().message);
    return std::move(client).value();
  }

  static std::unique_ptr<WsTestServer> server;
};

std::unique_ptr<WsTestServer> WebSocketClientTest::server;

TEST(WebSocketUrl, ParsesWsAndWssUrls) {
  struct Case {
    const char* text;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* target;
    bool default_port;
  };
  const Case cases[] = {
      {"ws://example.org", false, "example.org", 80, "/", true},
      {"wss://example.org", true, "example.org", 443, "/", true},
      {"WSS://example.org:8443/signal/x?room=a%20b&k=1", true, "example.org", 8443,
       "/signal/x?room=a%20b&k=1", false},
      {"ws://[::1]:9000/", false, "::1", 9000, "/", false},
  };
  for (const auto& c : cases) {
    auto url = parse_websocket_url(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().message;
    EXPECT_EQ(url.value().secure, c.secure) << c.text;
    EXPECT_EQ(url.value().host, c.host) << c.text;
    EXPECT_EQ(url.value().port, c.port) << c.text;
    EXPECT_EQ(url.value().target, c.target) << c.text;
    EXPECT_EQ(url.value().default_port, c.default_port) << c.text;
  }
  for (const char* bad : {"", "not a url", "http://example.org/", "ws://", "ws://host:99999/"}) {
    auto url = parse_websocket_url(bad);
    EXPECT_FALSE(url.ok()) << bad;
    if (!url.ok()) {
      EXPECT_FALSE(url.error().message.empty()) << bad;
    }
  }
}

TEST_F(WebSocketClientTest, ReceivesTextAndBinaryOverWsAndWss) {
  for (const auto& base : {server->ws_url(""), server->wss_url(""), server->wss_url("", "127.0.0.1")}) {
    auto client = connect(base + "/text?payload=h%C3%A9llo");
    auto text = client.receive();
    ASSERT_TRUE(text.ok()) << base << ": " << text.error().message;
    EXPECT_EQ(text.value().kind, WebSocketMessageKind::Text);
    EXPECT_EQ(text.value().payload, "h\xC3\xA9llo");
    client = connect(base + "/binary");
    auto binary = client.receive();
    ASSERT_TRUE(binary.ok()) << base << ": " << binary.error().message;
    EXPECT_EQ(binary.value().kind, WebSocketMessageKind::Binary);
    EXPECT_EQ(binary.value().payload, "\x01\x02");
    // Dropping the client after a data message sends no close frame either.
  }
  for (int i = 0; i < 6; ++i) {
    auto report = server->next_report();
    EXPECT_EQ(report["frames"].size(), 0u) << report;
    EXPECT_TRUE(report["eof"].get<bool>() || !report["error"].is_null()) << report;
  }
}

TEST_F(WebSocketClientTest, ReturnsControlFramesAndAnswersNone) {
  struct Case {
    const char* path;
    WebSocketMessageKind kind;
    const char* payload;
  };
  const Case cases[] = {{"/ping", WebSocketMessageKind::Ping, "are you there"},
                        {"/pong", WebSocketMessageKind::Pong, "unasked"},
                        {"/close", WebSocketMessageKind::Close, "bye"}};
  for (const auto& base : {server->ws_url(""), server->wss_url("")}) {
    for (const auto& c : cases) {
      {
        auto client = connect(base + c.path);
        auto message = client.receive();
        ASSERT_TRUE(message.ok()) << base << c.path << ": " << message.error().message;
        EXPECT_EQ(message.value().kind, c.kind) << base << c.path;
        EXPECT_EQ(message.value().payload, c.payload) << base << c.path;
        EXPECT_FALSE(client.receive().ok()) << "the connection is dropped on a control frame";
      }
      auto report = server->next_report();
      EXPECT_EQ(report["path"], c.path);
      EXPECT_EQ(report["frames"].size(), 0u) << base << c.path << ": no pong or close sent " << report;
    }
  }
}

TEST_F(WebSocketClientTest, SendsOneMaskedTextFrameWithTheHeaders) {
  // Larger than Beast's write buffer, which would otherwise fragment it.
  const std::string text(100000, 'x');
  for (const auto& base : {server->ws_url(""), server->wss_url("")}) {
    {
      auto client = connect(base + "/receive?psk=k",
                            {{"Authorization", "Bearer token"}, {"X-Extra", "1"}});
      ASSERT_TRUE(client.send_text(text).ok());
    }
    auto report = server->next_report();
    EXPECT_EQ(report["authorization"], "Bearer token");
    EXPECT_NE(std::find(report["header_names"].begin(), report["header_names"].end(), "x-extra"),
              report["header_names"].end());
    // The server's parser refuses unmasked client frames, so one TEXT frame here is masked.
    ASSERT_EQ(report["frames"].size(), 1u) << base;
    EXPECT_EQ(report["frames"][0]["opcode"], "TEXT");
    EXPECT_TRUE(report["frames"][0]["fin"].get<bool>());
    EXPECT_EQ(report["frames"][0]["data"].get<std::string>().size(), text.size());
    EXPECT_TRUE(report["eof"].get<bool>() || !report["error"].is_null()) << report;
  }
}

TEST_F(WebSocketClientTest, ReadTimeoutFiresAndZeroMeansNone) {
  {
    auto client = connect(server->ws_url("/silent"));
    ASSERT_TRUE(client.set_read_timeout(1s).ok());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.receive().ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
  server->next_report();
  {
    auto client = connect(server->wss_url("/text?payload=late&delay=1.5"));
    ASSERT_TRUE(client.set_read_timeout(0s).ok());
    auto message = client.receive();
    ASSERT_TRUE(message.ok()) << message.error().message;
    EXPECT_EQ(message.value().payload, "late");
  }
  server->next_report();
  {
    auto client = connect(server->ws_url("/hangup"));
    EXPECT_FALSE(client.receive().ok());
  }
  server->next_report();
}

TEST_F(WebSocketClientTest, HugeTimeoutsWaitInsteadOfFiringAtOnce) {
  // Beyond 9 223 372 036 s the span no longer fits the timer's nanoseconds.
  for (auto timeout : {std::chrono::seconds(9'223'372'037), std::chrono::seconds::max()}) {
    {
      auto client = connect(server->ws_url("/text?payload=late&delay=0.5"));
      ASSERT_TRUE(client.set_read_timeout(timeout).ok());
      ASSERT_TRUE(client.set_write_timeout(timeout).ok());
      auto message = client.receive();
      ASSERT_TRUE(message.ok()) << timeout.count() << ": " << message.error().message;
      EXPECT_EQ(message.value().payload, "late");
    }
    server->next_report();
  }
}

TEST_F(WebSocketClientTest, RefusesControlCharactersBeforeConnecting) {
  const std::string base = server->ws_url("");
  for (const std::string& bad : {base + "/a\r\nX-Injected: yes", base + "/a\nb", base + "/\x01",
                                base + "/\x7f", base + "/a?b=\tc", std::string("ws://ho\0st/", 11)}) {
    auto url = parse_websocket_url(bad);
    ASSERT_FALSE(url.ok()) << bad;
    EXPECT_NE(url.error().message.find("control character"), std::string::npos) << url.error().message;
  }

  struct Case {
    WebSocketUrl url;
    HeaderList headers;
    const char* message;
  };
  const WebSocketUrl good = parse_websocket_url(base + "/text?payload=x").value();
  WebSocketUrl split_target = good;
  split_target.target = "/text HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET /";
  const Case cases[] = {
      {good, {{"Authorization", "Bearer t\r\nX-Injected: yes"}},
       "the value of request header Authorization holds a control character"},
      {good, {{"Authorization", "Bearer t\nX"}}, "Authorization holds a control character"},
      {good, {{"Authorization", "Bearer t\x1b"}}, "Authorization holds a control character"},
      {good, {{"X-A\r\nX-Injected", "yes"}}, "header name"},
      {split_target, {}, "the URL holds a control character"},
  };
  for (const auto& c : cases) {
    auto refused = WebSocketClient::connect(c.url, c.headers);
    ASSERT_FALSE(refused.ok()) << c.message;
    EXPECT_NE(refused.error().message.find(c.message), std::string::npos) << refused.error().message;
    EXPECT_EQ(refused.error().message.find("Injected"), std::string::npos) << refused.error().message;
  }
  // None of them reached the server: the next connection it reports is this one.
  {
    auto client = connect(server->ws_url("/text?payload=after"));
    EXPECT_EQ(client.receive().value().payload, "after");
  }
  EXPECT_EQ(server->next_report()["path"], "/text");
}

TEST_F(WebSocketClientTest, FailsOnInvalidDataWithoutWaitingForThePeer) {
  for (const auto& base : {server->ws_url(""), server->wss_url("")}) {
    {
      auto client = connect(base + "/badtext");
      ASSERT_TRUE(client.set_read_timeout(0s).ok());
      EXPECT_FALSE(client.receive().ok()) << "a text message must be UTF-8";
    }
    // The endpoint holds its side open: only the client's own close ends the connection
    // before the endpoint gives up on it.
    auto report = server->next_report();
    EXPECT_TRUE(report["eof"].get<bool>()) << base << ": " << report;
  }
}

TEST_F(WebSocketClientTest, RefusesCertificatesForOtherNamesOrFromUnknownIssuers) {
  auto wrong_name = parse_websocket_url("wss://127.0.0.1:" +
                                        std::to_string(server->wss_wrong_name_port) + "/text");
  ASSERT_TRUE(wrong_name.ok());
  auto refused = WebSocketClient::connect(wrong_name.value(), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("certificate verify failed"), std::string::npos)
      << refused.error().message;
  server->next_report();

  ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  auto unknown = WebSocketClient::connect(parse_websocket_url(server->wss_url("/text")).value(), {});
  ::setenv("SSL_CERT_FILE", server->ca_file.c_str(), 1);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("certificate verify failed"), std::string::npos)
      << unknown.error().message;
  server->next_report();

  auto closed = WebSocketClient::connect(parse_websocket_url("ws://127.0.0.1:1/").value(), {});
  ASSERT_FALSE(closed.ok());
  EXPECT_NE(closed.error().message.find("127.0.0.1:1"), std::string::npos) << closed.error().message;
}

}  // namespace
}  // namespace corvane
