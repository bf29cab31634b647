/*
 * Signs and checks signalling messages. create turns a TimedMessage into JSON, tags those exact
 * bytes with HMAC-SHA256 under PeerPSK and stores the tag as hex. verify recomputes the tag over
 * the stored text, compares it with the received one and only then parses the inner message.
 * to_json and from_json carry the text and tag as a two-member record through the shared JSON
 * writer and record reader.
 */
#include "lib/hash_authenticated_message.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <utility>

#include "lib/json_record.h"
#include "lib/json_writer.h"
#include "support/fatal.h"
#include "support/hex.h"

namespace corvane {

namespace {

// SHA-256 output length; verify refuses a decoded MAC of any other size before comparing.
constexpr std::size_t kTagSize = 32;
using Tag = std::array<std::uint8_t, kTagSize>;

// create and verify both call this after their own earlier steps, so in verify a missing key stops
// the process only once the MAC has decoded as hex.
const std::string& peer_psk_or_stop(const Configuration& configuration) {
  if (!configuration.PeerPSK) fatal("No peer PSK provided.");
  return *configuration.PeerPSK;
}

Tag hmac_sha256(std::string_view key, std::string_view data) {
  // A null key pointer would mean "keep the previous key" to OpenSSL: an empty key needs a
  // valid pointer of length zero.
  static const unsigned char kEmpty = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  const auto* data_bytes =
      data.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(data.data());
  Tag tag{};
  unsigned int length = 0;
  // A null return or a length other than 32 stops the process rather than yield a partial tag;
  // key.size() is converted to int for the call.
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), data_bytes, data.size(),
           tag.data(), &length) == nullptr ||
      length != kTagSize)
    fatal("HMAC-SHA256 failed");
  return tag;
}

}  // namespace

HashAuthenticatedMessage HashAuthenticatedMessage::create(TimedMessage timed,
                                                          Configuration configuration) {
  std::string json = TimedMessage::to_json(timed);
  const std::string& key = peer_psk_or_stop(configuration);
  const Tag tag = hmac_sha256(key, json);
  // The signed json is moved into the message unchanged, so the tag stays valid for exactly these
  // bytes.
  return HashAuthenticatedMessage{std::move(json), hex_encode(tag)};
}

std::string HashAuthenticatedMessage::to_json(const HashAuthenticatedMessage& message) {
  return json::write_string_object(
      {{"MessageWithTime", message.MessageWithTime}, {"MAC", message.MAC}});
}

Result<HashAuthenticatedMessage> HashAuthenticatedMessage::from_json(std::string_view text) {
  HashAuthenticatedMessage message;
  const json::Field fields[] = {{"MessageWithTime", json::string_into(message.MessageWithTime)},
                                {"MAC", json::string_into(message.MAC)}};
  if (auto read = json::read_record_text(text, "struct HashAuthenticatedMessage", fields); !read)
    return read.error();
  return message;
}

Result<TimedMessage> HashAuthenticatedMessage::verify(HashAuthenticatedMessage message,
                                                      Configuration configuration) {
  auto received = hex_decode(message.MAC);
  if (!received) return received.error();
  const std::string& key = peer_psk_or_stop(configuration);
  const Tag expected = hmac_sha256(key, message.MessageWithTime);
  // Constant time over all 32 bytes: no early exit reveals where a forged tag goes wrong.
  if (received.value().size() != kTagSize ||
      CRYPTO_memcmp(received.value().data(), expected.data(), kTagSize) != 0)
    return Error{std::string(kTagMismatchDiagnostic)};
  // Parsed only after the tag matches, so text that fails authentication never reaches the
  // TimedMessage reader.
  return TimedMessage::from_json(message.MessageWithTime);
}

}  // namespace corvane
