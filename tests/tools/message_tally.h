// What arrived on one channel, kept by the test driver instead of one event per message: counts,
// bytes, messages per size and, for burst payloads (a 4-byte big-endian sequence number, then
// zero bytes), repeated sequence numbers and payloads that are not of that form.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <unordered_set>

namespace corvane::tools {

class MessageTally {
 public:
  explicit MessageTally(bool check_bursts) : check_bursts_(check_bursts) {}

  void add(std::span<const std::byte> message);
  // An echo of one of these messages was handed to the stack.
  void add_echo();
  nlohmann::json summary() const;

 private:
  const bool check_bursts_;
  mutable std::mutex mutex_;
  std::uint64_t messages_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t echoed_ = 0;
  // When the last message came: tells a late arrival from a lost reply.
  std::chrono::steady_clock::time_point last_arrival_{};
  std::map<std::size_t, std::uint64_t> sizes_;
  std::unordered_set<std::uint64_t> seen_;  // size << 32 | sequence number
  std::uint64_t duplicates_ = 0;
  std::uint64_t malformed_ = 0;
  std::optional<nlohmann::json> first_duplicate_, first_malformed_;
};

}  // namespace corvane::tools
