#pragma once
// A forgiving look at the raw text of a configuration file, for the two jobs that must work
// even when the TOML reader refuses the file: masking secrets before the text is logged, and
// naming the key of a repeated-key error without quoting the file.
#include <string>
#include <string_view>
#include <vector>

#include "lib/configuration.h"

namespace corvane::configuration_text {

// One key met in the text: a `key = value` (dotted or not, inside inline tables too) or a
// table header. `path` is the full path from the document root.
struct KeyEntry {
  std::vector<std::string> path;
  std::vector<SourcePosition> segment_starts;  // one per element of `path` written here
  std::size_t written_from = 0;                // index in `path` of the first written segment
  SourcePosition start;  // of the first segment; of the opening bracket for a header
  bool header = false;
};

struct Scan {
  std::vector<KeyEntry> keys;
  std::vector<std::pair<std::size_t, std::size_t>> masked;  // byte ranges, sorted, disjoint
};

// Walks the text. Values of PeerPSK, PublishAuthPass and Credential keys (anywhere), of
// PublishAuthUser when `mask_publish_auth_user`, every element from the third on of an array
// nested in an array (the array form of an ICE server), and any unterminated multi-line
// string are marked for masking.
Scan scan(std::string_view text, bool mask_publish_auth_user);

// The text with the marked ranges replaced by the mask.
std::string apply_masks(std::string_view text, const Scan& scan);

inline constexpr std::string_view kMask = "\"*****\"";

}  // namespace corvane::configuration_text
