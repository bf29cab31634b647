// Feeds any bytes to the strict base64 decoder, which reads the offer from the console or the
// signalling endpoint. Strictness means one accepted text per byte string: whatever it accepts
// must encode back to exactly the same text, and every encoding must decode back.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = base64_decode_strict(text); decoded) {
    if (base64_encode(decoded.value()) != text) std::abort();
  } else if (decoded.error().message.empty()) {
    std::abort();
  }
  const std::span<const std::uint8_t> bytes(data, size);
  auto round_trip = base64_decode_strict(base64_encode(bytes));
  if (!round_trip.ok() || !std::equal(round_trip.value().begin(), round_trip.value().end(),
                                      bytes.begin(), bytes.end()))
    std::abort();
  return 0;
}
