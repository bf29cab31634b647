#pragma once
// Offer intake: the route choice, and the WebSocket route that receives the offer as one signed,
// time-stamped text message from the signalling endpoint.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/configuration.h"
#include "support/websocket_client.h"

namespace corvane {

// The offer text from the route the configuration names. Every failure stops the process.
std::string fetch_offer(Configuration configuration);

// The read and write time-out of the offer connection: TimeoutCountMax seconds, 10 when it is
// absent; a count beyond what the duration holds gives the longest one.
std::chrono::seconds offer_connection_timeout(const Configuration& configuration);

// One connection to PublishEndpoint, one message read, verified with PeerPSK and checked for
// age. Nothing when the route logged an error line and read no acceptable message.
std::optional<std::string> fetch_offer_over_websocket(Configuration configuration);

// At most one Authorization header: "Basic" (also when PublishAuthType is absent) with
// base64("user:pass"), "Bearer" with the user text as the token, none for any other word.
// Stops the process when a scheme that needs PublishAuthUser lacks it.
std::vector<std::pair<std::string, std::string>> build_authorization_headers(
    const Configuration& configuration);

// Connects to PublishEndpoint with the Authorization header of build_authorization_headers, in
// the order both routes share: header list, endpoint, URL, connect. Every failure stops the
// process.
WebSocketClient connect_to_signalling_endpoint(const Configuration& configuration);

}  // namespace corvane
