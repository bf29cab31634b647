// Feeds any bytes to the readers of the signalling records: a received WebSocket message, the
// signed inner text and a decoded offer all reach them from the remote peer. An accepted text
// must write back to one that reads as the same record; a refused one must say where.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bin/corvane/session_description_json.h"
#include "lib/hash_authenticated_message.h"
#include "lib/timed_message.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void require_position(const corvane::Error& error) {
  require(error.message.find(" at line ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto message = HashAuthenticatedMessage::from_json(text); message) {
    auto again = HashAuthenticatedMessage::from_json(HashAuthenticatedMessage::to_json(message.value()));
    require(again.ok() && again.value().MessageWithTime == message.value().MessageWithTime &&
            again.value().MAC == message.value().MAC);
    Configuration configuration;
    configuration.PeerPSK = "fuzz";
    (void)HashAuthenticatedMessage::verify(std::move(message.value()), configuration);
  } else {
    require_position(message.error());
  }

  if (auto timed = TimedMessage::from_json(text); timed) {
    auto again = TimedMessage::from_json(TimedMessage::to_json(timed.value()));
    require(again.ok() && again.value().Timestamp == timed.value().Timestamp &&
            again.value().Message == timed.value().Message);
    (void)timed_message_detail::check_age_at(std::move(timed.value()), 30, 0);
  } else {
    require_position(timed.error());
  }

  if (auto description = description_from_json(text); description) {
    auto again = description_from_json(description_to_json(description.value()));
    require(again.ok() && again.value().type == description.value().type &&
            again.value().sdp == description.value().sdp);
  } else {
    require_position(description.error());
  }
  return 0;
}
