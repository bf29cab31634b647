/*
 * Counts every message under one mutex. When burst checking is on, it reads the first four bytes
 * as a big-endian sequence number and sorts each message into well-formed, malformed or repeated.
 * summary() turns the counts into one JSON object and adds the burst fields only when checking is
 * on.
 */
#include "message_tally.h"

#include <algorithm>

namespace corvane::tools {

void MessageTally::add(std::span<const std::byte> message) {
  std::lock_guard lock(mutex_);
  ++messages_;
  bytes_ += message.size();
  last_arrival_ = std::chrono::steady_clock::now();
  ++sizes_[message.size()];
  if (!check_bursts_) return;
  // Example: bytes 00 00 01 02 followed by zeros give sequence 258, and the key for a 6-byte
  // message is then 6 << 32 | 258, so equal numbers at different sizes are not taken as repeats.
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(4, message.size()); ++i)
    sequence = sequence << 8 | std::to_integer<std::uint32_t>(message[i]);
  bool zeros = message.size() < 4 ||
               std::all_of(message.begin() + 4, message.end(), [](std::byte b) { return b == std::byte{0}; });
  auto where = [&] {
    return nlohmann::json{{"index", messages_ - 1}, {"size", message.size()}, {"sequence", sequence}};
  };
  if (message.size() < 4 || !zeros) {
    // Post-increment: only the first malformed message records where(), which the summary keeps as
    // its example.
    if (malformed_++ == 0) first_malformed_ = where();
  } else if (!seen_.insert(std::uint64_t{message.size()} << 32 | sequence).second) {
    if (duplicates_++ == 0) first_duplicate_ = where();
  }
}

void MessageTally::add_echo() {
  std::lock_guard lock(mutex_);
  ++echoed_;
}

nlohmann::json MessageTally::summary() const {
  std::lock_guard lock(mutex_);
  nlohmann::json sizes = nlohmann::json::object();
  for (const auto& [size, count] : sizes_) sizes[std::to_string(size)] = count;
  nlohmann::json out = {{"messages", messages_}, {"bytes", bytes_}, {"sizes", sizes}, {"echoed", echoed_}};
  if (messages_ > 0)
    out["last_message_ms_ago"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_arrival_).count();
  if (check_bursts_) {
    out["duplicates"] = duplicates_;
    out["first_duplicate"] = first_duplicate_.value_or(nullptr);
    out["malformed"] = malformed_;
    out["first_malformed"] = first_malformed_.value_or(nullptr);
  }
  return out;
}

}  // namespace corvane::tools
