#include "bin/corvane/answer_publishing.h"

#include "bin/corvane/session_description_json.h"
#include "bin/corvane/signalling_console.h"
#include "bin/corvane/signalling_websocket.h"
#include "lib/hash_authenticated_message.h"
#include "lib/timed_message.h"
#include "support/base64.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/websocket_client.h"

namespace corvane {

void publish_answer_over_websocket(Configuration configuration,
                                   rtc::SessionDescription local_description) {
  // Writing the JSON text cannot fail, so "Could not serialize the localDescription to JSON"
  // has no path here.
  const std::string json = description_to_json(local_description);
  WebSocketClient client = connect_to_signalling_endpoint(configuration);

  if (configuration.PeerAuthType && *configuration.PeerAuthType != "PSK") {
    LOG_ERROR("Unsupported peer authentication type: " + *configuration.PeerAuthType);
    return;
  }

  // Stamped after the connection is made, just before the send.
  TimedMessage timed = TimedMessage::create(base64_encode(json));
  HashAuthenticatedMessage signed_message =
      HashAuthenticatedMessage::create(std::move(timed), configuration.clone());
  // Writing the record cannot fail either ("Serialization error" has no path).
  const std::string text = HashAuthenticatedMessage::to_json(signed_message);
  if (auto sent = client.send_text(text); !sent) fatal("WS: Unable to send.", sent.error().message);
}

void publish_answer(Configuration configuration, rtc::SessionDescription local_description) {
  if (configuration.Publish.value_or(false) && configuration.PublishType) {
    if (*configuration.PublishType == "ws") {
      publish_answer_over_websocket(std::move(configuration), std::move(local_description));
    } else {
      LOG_ERROR("Unsupported PublishType: " + *configuration.PublishType);
    }
    return;
  }
  print_answer(local_description);
}

}  // namespace corvane
