#pragma once
// The JSON text of a TimedMessage together with its HMAC-SHA256 tag under the peers' pre-shared
// key. The tag covers exactly the characters that were signed, so no canonical JSON is needed.
#include <string>
#include <string_view>

#include "lib/configuration.h"
#include "lib/timed_message.h"
#include "support/result.h"

namespace corvane {

// Diagnostic form of a wrong tag (wrong length included).
inline constexpr std::string_view kTagMismatchDiagnostic = "MAC tag mismatch";

struct HashAuthenticatedMessage {
  std::string MessageWithTime;  // TimedMessage::to_json text, exactly as signed
  std::string MAC;              // the tag in hexadecimal, lower-case when created

  // Signs TimedMessage::to_json(timed) with PeerPSK. Stops the process with
  // "No peer PSK provided." when PeerPSK is absent.
  static HashAuthenticatedMessage create(TimedMessage timed, Configuration configuration);

  // {"MessageWithTime":"...","MAC":"..."}, compact.
  static std::string to_json(const HashAuthenticatedMessage& message);

  // Object (members in any order, others skipped) or two-element array form. Errors read
  // "<reader error> at line L column C".
  static Result<HashAuthenticatedMessage> from_json(std::string_view text);

  // The inner TimedMessage when the tag is right. Checks, first failure deciding: MAC as hex
  // ("Odd number of digits", "Invalid character 'c' at position N"), even without PeerPSK;
  // then PeerPSK present (else the process stops with "No peer PSK provided."); then the tag
  // ("MAC tag mismatch", also for a MAC of the wrong length); then the inner JSON (the
  // reader's error). Each error's message is its diagnostic form.
  static Result<TimedMessage> verify(HashAuthenticatedMessage message, Configuration configuration);
};

}  // namespace corvane
