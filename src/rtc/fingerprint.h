#pragma once
// A certificate fingerprint as SDP carries it (RFC 8122): the hash's name and the raw digest.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::rtc {

struct Fingerprint {
  std::string algorithm;            // "sha-256", "sha-384" or "sha-512" (lower-case)
  std::vector<std::uint8_t> value;  // raw digest bytes
};

}  // namespace corvane::rtc
