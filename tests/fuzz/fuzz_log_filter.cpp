// Feeds any text to the log filter: the first line is the value of the filter variable, every
// further line a message matched against it. Whoever supplies a logged text (an offer) picks
// its length, so matching must stay fast and shallow for any pattern and line. The redaction
// of URL credentials, run on every shown line, must only ever replace user-info.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/log_filter.h"
#include "support/url_credentials.h"
#include "support/utf8.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t first_break = text.find('\n');
  const std::string_view spec = text.substr(0, first_break);
  // The variable is taken only when it is valid Unicode text.
  if (!is_valid_utf8(spec)) return 0;
  const log::ParsedFilter parsed = log::parse_filter(spec);
  for (const auto& warning : parsed.warnings) require(warning.starts_with("warning: invalid "));
  const log::Filter& filter = parsed.filter;

  std::string_view messages = first_break == std::string_view::npos ? "" : text.substr(first_break + 1);
  // Messages with line breaks are logged too: match the rest whole as well as line by line.
  (void)filter.matches(messages);
  while (!messages.empty()) {
    const std::size_t end = messages.find('\n');
    const std::string_view message = messages.substr(0, end);
    (void)filter.allows(log::Level::Info, message);
    if (filter.matches(message)) {
      // Redaction only replaces what stands before an '@': without one nothing changes, and
      // no '@' is ever added.
      const std::string redacted = redact_url_credentials(message);
      const auto ats = [](std::string_view t) { return std::count(t.begin(), t.end(), '@'); };
      require(ats(redacted) <= ats(message));
      require(ats(message) > 0 || redacted == message);
      (void)log::format_line(log::Level::Warn, "corvane", redacted, 0, true);
    }
    messages = end == std::string_view::npos ? "" : messages.substr(end + 1);
  }
  return 0;
}
