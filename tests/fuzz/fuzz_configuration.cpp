// Feeds any text to the configuration loader's two views of a file: the record (or a reader
// error) and the copy with secrets masked that is logged. Neither may crash or take long,
// whatever the nesting. A valid file, once masked, must still read as a valid file whose
// every secret is the mask and whose other fields are unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/configuration.h"
#include "support/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kMasked = "*****";

void require_masked(const std::optional<std::string>& secret) {
  require(!secret || *secret == kMasked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file reader refuses anything else before the text reaches either view.
  if (!is_valid_utf8(text)) return 0;

  const std::string masked = mask_secrets(text);
  auto configuration = parse_configuration(text);
  if (!configuration) {
    const std::string description = configuration.error().describe();
    require(!description.empty());
    require(description.find('\n') == std::string::npos);
    return 0;
  }
  const Configuration& original = configuration.value();
  auto reread = parse_configuration(masked);
  require(reread.ok());
  const Configuration& shown = reread.value();
  require_masked(shown.PeerPSK);
  require_masked(shown.PublishAuthPass);
  require(shown.ICEServers.size() == original.ICEServers.size());
  for (std::size_t i = 0; i < shown.ICEServers.size(); ++i) {
    require_masked(shown.ICEServers[i].Credential);
    require(shown.ICEServers[i].URLs == original.ICEServers[i].URLs);
  }
  if (original.PublishAuthType == "Bearer") {
    require_masked(shown.PublishAuthUser);
  } else {
    require(shown.PublishAuthUser == original.PublishAuthUser);
  }
  require(shown.Type == original.Type && shown.WebRTCMode == original.WebRTCMode &&
          shown.Address == original.Address && shown.Port == original.Port &&
          shown.PublishEndpoint == original.PublishEndpoint && shown.TimeoutCountMax == original.TimeoutCountMax);
  return 0;
}
