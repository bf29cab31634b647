#pragma once
// The connection parameters of one run, read once from the TOML file and never changed.
// Field names are the file's keys.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// The threads PinnedCores places, each named by its element.
enum class PinnedThread : std::size_t {
  Main = 0,               // the main runtime's worker, and the main thread during a session
  ForwardingRuntime = 1,  // the data-channel writer's runtime worker
  UdpReader = 2,
  UdpWriter = 3,
};
using PinnedCores = std::optional<std::array<std::uint64_t, 4>>;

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
  // Two uses, each with its own default when absent: the offer connection's read and write
  // time-outs, in seconds (10); and how many idle waits in a row a forwarding thread takes
  // before the next one ends it (3): the UDP writer's empty queue waits, the UDP reader's
  // silent receives.
  std::optional<std::uint64_t> TimeoutCountMax;
  corvane::PinnedCores PinnedCores;
  std::optional<std::string> ICEListenAddressPort;

  // An independent copy of every field.
  Configuration clone() const;
};

// Logs, reads, masks and parses the file; exits with 1 when it cannot be read and stops
// fatally when it is not a valid configuration. Returns only on success.
Configuration load_configuration(const std::string& path);

// Where a refused value stands in the file (1-based, columns in characters).
struct SourcePosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const SourcePosition&) const = default;
};

// Why a document is not a valid configuration: the message, the keys leading to the refused
// value (outermost first) and its position, where known.
struct ReaderError {
  std::string message;
  std::vector<std::string> key_path;
  std::optional<SourcePosition> position;

  // "message for key `a.b` at line 3 column 8": what a fatal stop shows. Never the file's text.
  std::string describe() const;
};

template <class T>
class [[nodiscard]] ReaderResult {
 public:
  ReaderResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ReaderResult(ReaderError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  ReaderError& error() & { return std::get<1>(state_); }
  const ReaderError& error() const& { return std::get<1>(state_); }

 private:
  std::variant<T, ReaderError> state_;
};

// The record from the top-level table; entries are taken in document order, so the first
// refused value in the file is the one reported.
ReaderResult<Configuration> read_configuration(const toml::table& root);
// The value of `ICEServers`: an array of entries in table or array form.
ReaderResult<std::vector<ICEServer>> read_ice_servers(const toml::node& value);
// One entry in table form (`URLs`, `Username`, `Credential`).
ReaderResult<ICEServer> read_ice_server(const toml::table& entry);
// One entry in array form: URLs, user name, credential.
ReaderResult<ICEServer> read_ice_server_from_array(const toml::array& entry);

// Parses the text of a configuration file (byte-order mark already removed) and reads the
// record. A TOML syntax error comes back as a ReaderError too.
ReaderResult<Configuration> parse_configuration(std::string_view text);

// The most a configuration file may hold. Real files take a few kilobytes; the bound keeps a
// wrong path (a device, an endless pipe) from filling memory.
inline constexpr std::size_t kMaxConfigurationFileBytes = 1u << 20;

// The whole file as UTF-8 text without a leading byte-order mark, or the read error's text
// ("No such file or directory (os error 2)", "stream did not contain valid UTF-8", or the
// bound above exceeded).
Result<std::string> read_configuration_text(const std::string& path);

// The file's text with every configured secret replaced by a mask: the values of PeerPSK,
// PublishAuthPass, every Credential (either entry form) and PublishAuthUser when
// PublishAuthType is "Bearer". Holds for text that is no valid configuration too: there every
// value is masked but those of the keys that hold no secret, and every comment.
std::string mask_secrets(std::string_view text);

}  // namespace corvane
