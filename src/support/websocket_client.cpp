#include "support/websocket_client.h"

#include <glib.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <type_traits>

namespace corvane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Control characters (C0 and DEL) would let a configured text end a request line or header and
// start one of its own, so none is taken into a request.
std::optional<std::size_t> find_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return i;
  }
  return std::nullopt;
}

}  // namespace

Result<WebSocketUrl> parse_websocket_url(std::string_view text) {
  // The offset only: the text may carry credentials.
  if (auto at = find_control_character(text))
    return Error{"the URL holds a control character at offset " + std::to_string(*at)};
  GError* error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_ENCODED, &error), &g_uri_unref);
  if (!uri) {
    std::string message = error != nullptr ? error->message : "invalid URL";
    if (error != nullptr) g_error_free(error);
    return Error{message};
  }
  WebSocketUrl url;
  const char* scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme, "ws") == 0) {
    url.secure = false;
    url.port = 80;
  } else if (g_ascii_strcasecmp(scheme, "wss") == 0) {
    url.secure = true;
    url.port = 443;
  } else {
    return Error{std::string("URL scheme not supported: ") + scheme};
  }
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return Error{"URL has no host: " + std::string(text)};
  url.host = host;
  if (int port = g_uri_get_port(uri.get()); port > 0) {
    url.port = static_cast<std::uint16_t>(port);
    url.default_port = false;
  }
  url.target = g_uri_get_path(uri.get());
  if (url.target.empty()) url.target = "/";
  if (const char* query = g_uri_get_query(uri.get()); query != nullptr) {
    url.target += '?';
    url.target += query;
  }
  return url;
}

namespace {

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// The Host header: brackets around IPv6 literals, the port only when it is not the default.
std::string host_header(const WebSocketUrl& url) {
  std::string value = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.default_port) value += ":" + std::to_string(url.port);
  return value;
}

// Refuses, before anything is sent, a request that a control character would split. Values
// are not quoted: they may be credentials.
Result<void> check_request(const WebSocketUrl& url, const HeaderList& headers) {
  if (find_control_character(url.host) || find_control_character(url.target))
    return Error{"the URL holds a control character; no connection was made"};
  for (const auto& [name, value] : headers) {
    if (name.empty() || find_control_character(name))
      return Error{"a request header name is empty or holds a control character; no connection was made"};
    if (find_control_character(value))
      return Error{"the value of request header " + name +
                   " holds a control character (such as CR or LF); no connection was made"};
  }
  return {};
}

// Seconds as the timer's duration; a span beyond what it holds becomes the longest it holds
// (practically never), where a plain conversion would overflow into a short or negative one.
net::steady_timer::duration saturated(std::chrono::seconds timeout) {
  using Duration = net::steady_timer::duration;
  constexpr auto longest = std::chrono::duration_cast<std::chrono::seconds>(Duration::max());
  if (timeout >= longest) return Duration::max();
  return std::chrono::duration_cast<Duration>(timeout);
}

WebSocketMessageKind kind_of(websocket::frame_type type) {
  switch (type) {
    case websocket::frame_type::ping: return WebSocketMessageKind::Ping;
    case websocket::frame_type::pong: return WebSocketMessageKind::Pong;
    default: return WebSocketMessageKind::Close;
  }
}

}  // namespace

class WebSocketClient::Connection {
 public:
  virtual ~Connection() = default;
  virtual Result<WebSocketMessage> receive() = 0;
  virtual Result<void> send_text(std::string_view text) = 0;

  std::chrono::seconds read_timeout{0};
  std::chrono::seconds write_timeout{0};
};

namespace {

// Next layers of the WebSocket stream. Beast ends a failed connection with a teardown that
// waits for the peer to close (TCP) or to answer close_notify (TLS), outside every time-out;
// the teardowns below drop the connection at once instead, as this client always does.
class PlainStream : public beast::tcp_stream {
 public:
  using beast::tcp_stream::tcp_stream;
};

class TlsStream : public beast::ssl_stream<beast::tcp_stream> {
 public:
  using beast::ssl_stream<beast::tcp_stream>::ssl_stream;
};

template <class Stream, class Handler>
void drop_connection(Stream& stream, Handler&& handler) {
  beast::get_lowest_layer(stream).close();
  net::post(stream.get_executor(),
            beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

// Found by argument-dependent lookup; more specific than Beast's own overloads.
template <class Handler>
void async_teardown(beast::role_type, PlainStream& stream, Handler&& handler) {
  drop_connection(stream, std::forward<Handler>(handler));
}

template <class Handler>
void async_teardown(beast::role_type, TlsStream& stream, Handler&& handler) {
  drop_connection(stream, std::forward<Handler>(handler));
}

// Every operation runs asynchronously on a private io_context that the calling thread drives
// until the operation is done; a time-out is a timer of the TCP stream, which closes the
// socket when it fires (socket time-out options would not interrupt Asio).
template <bool Secure>
class StreamConnection final : public WebSocketClient::Connection {
  using Next = std::conditional_t<Secure, TlsStream, PlainStream>;

 public:
  StreamConnection() : tls_(net::ssl::context::tls_client), ws_(make_stream()) {}

  Result<void> connect(const WebSocketUrl& url, const HeaderList& headers) {
    tcp::resolver resolver(ioc_);
    tcp::resolver::results_type addresses;
    auto ec = run([&](auto done) {
      resolver.async_resolve(url.host, std::to_string(url.port),
                             [&addresses, done](beast::error_code error,
                                                tcp::resolver::results_type results) mutable {
                               addresses = std::move(results);
                               done(error);
                             });
    });
    if (ec) return Error{"cannot resolve " + url.host + ": " + ec.message()};

    ec = run([&](auto done) {
      beast::get_lowest_layer(ws_).async_connect(
          addresses, [done](beast::error_code error, const tcp::endpoint&) mutable { done(error); });
    });
    if (ec) return Error{"cannot connect to " + host_header(url) + ": " + ec.message()};

    if constexpr (Secure) {
      if (auto prepared = prepare_tls(url.host); !prepared) return prepared.error();
      ec = run([&](auto done) {
        ws_.next_layer().async_handshake(net::ssl::stream_base::client, done);
      });
      if (ec) return Error{"TLS handshake with " + host_header(url) + " failed: " + ec.message()};
    }

    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.insert(name, value);
    }));
    ws_.read_message_max(kWebSocketMaxMessageSize);
    ws_.auto_fragment(false);
    const std::string host = host_header(url);
    ec = run([&](auto done) { ws_.async_handshake(host, url.target, done); });
    if (ec) return Error{"WebSocket handshake with " + host + " failed: " + ec.message()};
    return {};
  }

  Result<WebSocketMessage> receive() override {
    beast::flat_buffer buffer;
    std::optional<WebSocketMessage> control;
    // Beast answers pings and closes by itself right after this callback; closing the socket
    // here makes that answer fail instead of reaching the peer.
    ws_.control_callback([this, &control](websocket::frame_type type, beast::string_view payload) {
      if (control) return;
      control = WebSocketMessage{kind_of(type), std::string(payload)};
      beast::get_lowest_layer(ws_).close();
    });
    arm_timer(read_timeout);
    auto ec = run([&](auto done) {
      ws_.async_read(buffer, [done](beast::error_code error, std::size_t) mutable { done(error); });
    });
    ws_.control_callback();
    if (control) return *std::move(control);
    if (ec) return Error{ec.message()};
    return WebSocketMessage{ws_.got_text() ? WebSocketMessageKind::Text : WebSocketMessageKind::Binary,
                            beast::buffers_to_string(buffer.data())};
  }

  Result<void> send_text(std::string_view text) override {
    ws_.text(true);
    arm_timer(write_timeout);
    auto ec = run([&](auto done) {
      ws_.async_write(net::buffer(text.data(), text.size()),
                      [done](beast::error_code error, std::size_t) mutable { done(error); });
    });
    if (ec) return Error{ec.message()};
    return {};
  }

 private:
  websocket::stream<Next> make_stream() {
    if constexpr (Secure) {
      return websocket::stream<Next>(ioc_, tls_);
    } else {
      return websocket::stream<Next>(ioc_);
    }
  }

  Result<void> prepare_tls(const std::string& host) {
    boost::system::error_code ec;
    tls_.set_default_verify_paths(ec);
    if (ec) return Error{"cannot load the system trust store: " + ec.message()};
    SSL* ssl = ws_.next_layer().native_handle();
    ::SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
    if (is_ip_literal(host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
        return Error{"cannot check the certificate for " + host};
    } else {
      // SNI is for names only; IP literals are checked against the certificate's addresses.
      if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
          X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1)
        return Error{"cannot check the certificate for " + host};
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    return {};
  }

  void arm_timer(std::chrono::seconds timeout) {
    if (timeout.count() > 0)
      beast::get_lowest_layer(ws_).expires_after(saturated(timeout));
    else
      beast::get_lowest_layer(ws_).expires_never();
  }

  // Starts one operation and drives the io_context until it and the timers it cancelled are
  // done.
  template <class Start>
  beast::error_code run(Start&& start) {
    beast::error_code result = net::error::operation_aborted;
    bool finished = false;
    start([&result, &finished](beast::error_code error) {
      result = error;
      finished = true;
    });
    ioc_.restart();
    ioc_.run();
    if (!finished) return net::error::operation_aborted;
    return result;
  }

  net::io_context ioc_;
  net::ssl::context tls_;
  websocket::stream<Next> ws_;
};

}  // namespace

WebSocketClient::WebSocketClient(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
WebSocketClient::~WebSocketClient() = default;

Result<WebSocketClient> WebSocketClient::connect(const WebSocketUrl& url, const HeaderList& headers) {
  if (auto checked = check_request(url, headers); !checked) return checked.error();
  if (url.secure) {
    auto connection = std::make_unique<StreamConnection<true>>();
    if (auto connected = connection->connect(url, headers); !connected) return connected.error();
    return WebSocketClient(std::move(connection));
  }
  auto connection = std::make_unique<StreamConnection<false>>();
  if (auto connected = connection->connect(url, headers); !connected) return connected.error();
  return WebSocketClient(std::move(connection));
}

Result<void> WebSocketClient::set_read_timeout(std::chrono::seconds timeout) {
  connection_->read_timeout = timeout;
  return {};
}

Result<void> WebSocketClient::set_write_timeout(std::chrono::seconds timeout) {
  connection_->write_timeout = timeout;
  return {};
}

Result<WebSocketMessage> WebSocketClient::receive() { return connection_->receive(); }

Result<void> WebSocketClient::send_text(std::string_view text) {
  return connection_->send_text(text);
}

}  // namespace corvane
