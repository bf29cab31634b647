/*
 * Gets the offer text from the console or over a WebSocket, chosen by Publish and PublishType. The
 * WebSocket route connects with an optional Authorization header and sets both time-outs from
 * TimeoutCountMax. It then reads one message and passes it through three checks in order: the JSON
 * envelope, hash verification against the configuration, and the age check. Most failures stop the
 * process through fatal. The few that only log return nothing, and fetch_offer turns that into a
 * silent stop.
 */
#include "bin/corvane/signalling_websocket.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "bin/corvane/signalling_console.h"
#include "lib/hash_authenticated_message.h"
#include "lib/timed_message.h"
#include "support/base64.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/websocket_client.h"

namespace corvane {

std::chrono::seconds offer_connection_timeout(const Configuration& configuration) {
  constexpr std::uint64_t kDefaultTimeoutSeconds = 10;
  const std::uint64_t count = configuration.TimeoutCountMax.value_or(kDefaultTimeoutSeconds);
  // The configured count is unsigned; beyond what the duration holds it stays the longest one.
  constexpr auto longest = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
  // The clamp keeps a huge count from wrapping negative in the cast to the signed rep. For
  // example, a count of 2^64−1 becomes seconds::max().
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(count, longest)));
}

std::vector<std::pair<std::string, std::string>> build_authorization_headers(
    const Configuration& configuration) {
  const std::string scheme = configuration.PublishAuthType.value_or("Basic");
  // Any scheme word other than Basic or Bearer gives no header, and the user is not checked at
  // all.
  if (scheme != "Basic" && scheme != "Bearer") return {};
  if (!configuration.PublishAuthUser) fatal("No user specified for WS(S) basic auth.");
  const std::string& user = *configuration.PublishAuthUser;
  // Bearer sends the user text as the token, and PublishAuthPass is ignored.
  if (scheme == "Bearer") return {{"Authorization", "Bearer " + user}};
  // For example, user "a" with no PublishAuthPass is sent as base64 of "a:". An absent password
  // counts as empty.
  return {{"Authorization",
           "Basic " + base64_encode(user + ":" + configuration.PublishAuthPass.value_or(""))}};
}

WebSocketClient connect_to_signalling_endpoint(const Configuration& configuration) {
  // The headers are built before the endpoint is checked, so a missing user is reported ahead of a
  // missing endpoint.
  const HeaderList headers = build_authorization_headers(configuration);
  if (!configuration.PublishEndpoint) fatal("No WS(S) endpoint specified.");
  auto url = parse_websocket_url(*configuration.PublishEndpoint);
  if (!url) fatal(url.error().message);
  auto connected = WebSocketClient::connect(url.value(), headers);
  if (!connected) fatal(connected.error().message);
  WebSocketClient client = std::move(connected).value();
  return client;
}

std::optional<std::string> fetch_offer_over_websocket(Configuration configuration) {
  WebSocketClient client = connect_to_signalling_endpoint(configuration);

  // The results of setting the time-outs are discarded, so a failure to set them does not stop the
  // offer read.
  const auto timeout = offer_connection_timeout(configuration);
  (void)client.set_read_timeout(timeout);
  (void)client.set_write_timeout(timeout);

  // An absent PeerAuthType is read as "PSK": an offer is never taken without its signature.
  if (configuration.PeerAuthType && *configuration.PeerAuthType != "PSK") {
    LOG_ERROR("Unsupported peer authentication type: " + *configuration.PeerAuthType);
    return std::nullopt;
  }

  auto message = client.receive();
  if (!message) fatal("WS: Unable to receive.", message.error().message);
  // Any message kind other than Text is logged and refused without a fatal stop.
  if (message.value().kind != WebSocketMessageKind::Text) {
    LOG_ERROR("Malformed response received from the WS endpoint");
    return std::nullopt;
  }
  auto envelope = HashAuthenticatedMessage::from_json(message.value().payload);
  if (!envelope) fatal("Deserialization error.", envelope.error().message);
  // verify and check_age each get their own copy of the configuration. The envelope and the timed
  // message are moved along the chain.
  auto timed = HashAuthenticatedMessage::verify(std::move(envelope).value(), configuration.clone());
  if (!timed) fatal("An error occured while deserializing.", timed.error().message);
  auto offer = TimedMessage::check_age(std::move(timed).value(), configuration.clone());
  if (!offer) fatal("Authentication error.", offer.error().message);
  return std::move(offer).value();
}

std::string fetch_offer(Configuration configuration) {
  // The WebSocket or unsupported-type branch needs both Publish true and a PublishType. Otherwise
  // the console route is taken, and ConHost picks its form there.
  if (configuration.Publish.value_or(false) && configuration.PublishType) {
    if (*configuration.PublishType == "ws") {
      auto offer = fetch_offer_over_websocket(configuration.clone());
      // The route has logged why; nothing is added to that line.
      if (!offer) fatal_silent();
      return *std::move(offer);
    }
    // The empty offer is refused by the offer decoding, with its own message.
    LOG_ERROR("Unsupported PublishType: " + *configuration.PublishType);
    return {};
  }
  return read_offer_from_console(std::move(configuration));
}

}  // namespace corvane
