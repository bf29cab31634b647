#include "support/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "support/log_filter.h"
#include "support/url_credentials.h"
#include "support/utf8.h"
#include "support/write_all.h"

namespace corvane::log {
namespace detail {
std::atomic<std::uint8_t> global_threshold{static_cast<std::uint8_t>(Level::Error)};
}

namespace {
// The process logger. Set once by init_logging before any other thread exists; read-only after.
struct ProcessLogger {
  Filter filter = parse_filter(std::nullopt).filter;
  bool colour = false;
};

ProcessLogger& process_logger() {
  static ProcessLogger logger;
  return logger;
}

std::mutex write_mutex;

std::optional<std::string_view> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}
}  // namespace

void init_logging() {
  ParsedFilter parsed = parse_filter(environment_text("CORVANE_LOG"));
  for (const auto& warning : parsed.warnings) {
    std::string line = warning + "\n";
    (void)write_all(STDERR_FILENO, line);  // a log line that cannot be written is lost
  }
  ProcessLogger& logger = process_logger();
  logger.colour = colour_wanted(environment_text("CORVANE_LOG_STYLE"), ::isatty(STDERR_FILENO) == 1,
                                environment_text("TERM"), std::getenv("NO_COLOR") != nullptr);
  logger.filter = std::move(parsed.filter);
  detail::global_threshold.store(static_cast<std::uint8_t>(logger.filter.max_level()));
}

bool enabled(Level level, std::string_view target) {
  return threshold_allows(level) && process_logger().filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  // Whatever a line quotes (a configuration text, a URL in an error), credentials written into
  // a URL are not shown.
  std::string redacted;
  if (message.find('@') != std::string_view::npos) {
    redacted = redact_url_credentials(message);
    message = redacted;
  }
  const ProcessLogger& logger = process_logger();
  if (!logger.filter.matches(message)) return;
  const std::string line = format_line(level, target, message, std::time(nullptr), logger.colour);
  std::lock_guard lock(write_mutex);
  (void)write_all(STDERR_FILENO, line);  // a log line that cannot be written is lost
}

}  // namespace corvane::log
