#pragma once
// A forgiving look at the raw text of a configuration file, for the two jobs that must work
// even when the TOML reader refuses the file: masking secrets before the text is logged, and
// naming the key of a repeated-key error without quoting the file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/configuration.h"

namespace corvane::configuration_text {

// One key met in the text: a `key = value` (dotted or not, inside inline tables too) or a
// table header. `path` is the full path from the document root.
struct KeyEntry {
  std::shared_ptr<const std::vector<std::string>> table;  // path of the table it is written in
  std::vector<std::string> written;                       // the segments written here
  std::vector<SourcePosition> segment_starts;             // one per element of `written`
  SourcePosition start;  // of the first segment; of the opening bracket for a header
  bool header = false;

  // The full path from the document root.
  std::vector<std::string> path() const;
};

// Tables nested deeper than this are refused before the TOML reader sees them: it recurses once
// per level of a dotted key, so a long enough key would overflow the stack.
inline constexpr std::size_t kMaxKeyDepth = 256;

struct Scan {
  std::vector<KeyEntry> keys;
  std::vector<std::pair<std::size_t, std::size_t>> masked;  // byte ranges, sorted, disjoint
  // The first key segment that lies deeper than kMaxKeyDepth; the walk stops there.
  std::optional<SourcePosition> too_deep;
};

// Walks the text. Marked for masking: every value below a PeerPSK, PublishAuthPass or
// Credential key (anywhere in the key's path) and below PublishAuthUser when
// `mask_publish_auth_user`; in an array nested in an array (the array form of an ICE server)
// every element from the third on, from the second on when it has fewer than three; a
// scalar written straight into the ICEServers array; any unterminated multi-line string.
// With `in_doubt` (the text is no valid configuration, so its shape may not be what its
// writer meant), every value and comment is marked too, except the values of the keys known
// to hold no secret.
Scan scan(std::string_view text, bool mask_publish_auth_user, bool in_doubt = false);

// The text with the marked ranges replaced by the mask.
std::string apply_masks(std::string_view text, const Scan& scan);

inline constexpr std::string_view kMask = "\"*****\"";

}  // namespace corvane::configuration_text
