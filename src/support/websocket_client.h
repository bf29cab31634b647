#pragma once
// A blocking WebSocket client for signalling: one connection, a few whole messages, no
// automatic answers to control frames.
//
// ws and wss URLs (default ports 80 and 443); wss validates the server's certificate against
// the system trust store (OpenSSL's defaults, so SSL_CERT_FILE / SSL_CERT_DIR apply) and checks
// the host name. Dropping the client closes the socket without a closing handshake.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace corvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class WebSocketMessageKind { Text, Binary, Close, Ping, Pong };

struct WebSocketMessage {
  WebSocketMessageKind kind = WebSocketMessageKind::Text;
  std::string payload;  // a close frame's reason text for Close
};

// The largest message a receive accepts, whole (all its frames together).
inline constexpr std::size_t kWebSocketMaxMessageSize = 200u << 20;

struct WebSocketUrl {
  bool secure = false;
  std::string host;       // without brackets for IPv6 literals
  std::uint16_t port = 0; // the default port filled in
  std::string target;     // path and query, at least "/"
  bool default_port = true;
};

// Parses a ws or wss URL; the error is the URL parser's text. A text holding a control
// character is refused before it is parsed.
Result<WebSocketUrl> parse_websocket_url(std::string_view text);

class WebSocketClient {
 public:
  // Resolves the host, tries its addresses in turn, runs TLS for wss, then the opening
  // handshake with `headers` added to the request. No time-out applies to any of it. A URL or
  // header that holds a control character is refused before anything is resolved or sent.
  static Result<WebSocketClient> connect(const WebSocketUrl& url, const HeaderList& headers);

  WebSocketClient(WebSocketClient&&) noexcept;
  WebSocketClient& operator=(WebSocketClient&&) noexcept;
  ~WebSocketClient();

  // Time-outs of later receives and sends; zero means none, and one too long for the clock
  // waits practically for ever.
  Result<void> set_read_timeout(std::chrono::seconds timeout);
  Result<void> set_write_timeout(std::chrono::seconds timeout);

  // Blocks until one whole message of any kind has arrived. A control frame is returned as it
  // is and the connection is dropped on the spot, so that nothing is sent in reply.
  Result<WebSocketMessage> receive();

  // Sends one text message as a single masked frame.
  Result<void> send_text(std::string_view text);

  class Connection;

 private:
  explicit WebSocketClient(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace corvane
