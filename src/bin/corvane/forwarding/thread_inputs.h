#pragma once
// Settings that every forwarding thread takes from the configuration.
#include <chrono>
#include <cstdint>

#include "lib/configuration.h"

namespace corvane {

// Misses in a row a forwarding thread tolerates when TimeoutCountMax is absent.
inline constexpr std::uint64_t kDefaultTimeoutCountMax = 3;

// How long the writers wait on their queue in one pass.
inline constexpr std::chrono::seconds kQueueWait{1};

}  // namespace corvane
