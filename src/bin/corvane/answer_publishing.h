#pragma once
// Delivers the answer by the route the configuration names: a signed, time-stamped WebSocket
// text message on a connection of its own, or a line on standard output.
#include "lib/configuration.h"
#include "rtc/session_description.h"

namespace corvane {

// Failures either stop the process or are logged and left behind; none is returned.
void publish_answer(Configuration configuration, rtc::SessionDescription local_description);

// Connects to PublishEndpoint (no time-outs), sends one signed message and drops the
// connection without reading anything.
void publish_answer_over_websocket(Configuration configuration,
                                   rtc::SessionDescription local_description);

}  // namespace corvane
