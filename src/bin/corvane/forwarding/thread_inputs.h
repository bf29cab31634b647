#pragma once
// Settings that every forwarding thread takes from the configuration.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane {

// Cores for: 0 main runtime and main thread, 1 forwarding runtime, 2 UDP reader, 3 UDP writer.
using PinnedCores = std::optional<std::array<std::uint64_t, 4>>;

// Misses in a row a forwarding thread tolerates when TimeoutCountMax is absent.
inline constexpr std::uint64_t kDefaultTimeoutCountMax = 3;

// How long the writers wait on their queue in one pass.
inline constexpr std::chrono::seconds kQueueWait{1};

}  // namespace corvane
