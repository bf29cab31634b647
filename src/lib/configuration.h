#pragma once
// The connection parameters of one run, read once from the TOML file and never changed.
// Field names are the file's keys.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace toml {
inline namespace v3 {
class table;
class node;
class array;
}  // namespace v3
}  // namespace toml

namespace corvane {

struct ICEServer {
  std::vector<std::string> URLs;
  std::optional<std::string> Username;
  std::optional<std::string> Credential;

  static constexpr const char* expected_text() { return "struct ICEServer"; }
};

struct Configuration {
  std::string Type;
  std::string WebRTCMode;
  std::optional<std::string> Address;
  std::optional<std::string> Port;
  std::vector<ICEServer> ICEServers;
  std::optional<bool> Ordered;
  std::optional<bool> ConHost;
  std::optional<bool> Publish;
  std::optional<std::string> PublishType;
  std::optional<std::string> PublishEndpoint;
  std::optional<std::string> PublishAuthType;
  std::optional<std::string> PublishAuthUser;
  std::optional<std::string> PublishAuthPass;
  std::optional<std::string> PeerAuthType;
  std::optional<std::string> PeerPSK;
  std::optional<std::uint64_t> nsTimeout;
  std::optional<std::uint64_t> sTimeTolerance;
  std::optional<std::uint64_t> TimeoutCountMax;
  std::optional<std::array<std::uint64_t, 4>> PinnedCores;
  std::optional<std::string> ICEListenAddressPort;

  // An independent copy of every field.
  Configuration clone() const;
};

// Logs, reads, masks and parses the file; exits with 1 when it cannot be read and stops
// fatally when it is not a valid configuration. Returns only on success.
Configuration load_configuration(const std::string& path);

}  // namespace corvane
