// DCEP messages from the remote peer: the parser must accept or refuse any bytes without a
// fault, and an accepted DATA_CHANNEL_OPEN must encode back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtc/dcep.h"

using namespace corvane::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> message(reinterpret_cast<const std::byte*>(data), size);
  (void)dcep_message_type(message);
  auto open = parse_dcep_open(message);
  if (!open) return 0;
  auto encoded = encode_dcep_open(open.value());
  if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), message.begin())) std::abort();
  (void)open.value().max_retransmits();
  (void)open.value().max_packet_life_time();
  return 0;
}
