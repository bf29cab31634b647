// Provisional logger: threshold from CORVANE_LOG as a bare level; the full filter follows.
#include "support/log.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace corvane::log {
namespace detail {
std::atomic<std::uint8_t> global_threshold{static_cast<std::uint8_t>(Level::Error)};
}

namespace {
std::mutex write_mutex;

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    default: return "OFF  ";
  }
}
}  // namespace

void init_logging() {
  const char* value = std::getenv("CORVANE_LOG");
  if (value == nullptr) return;
  std::string v(value);
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Level level = Level::Error;
  if (v == "off") level = Level::Off;
  else if (v == "warn") level = Level::Warn;
  else if (v == "info" || v == "debug" || v == "trace") level = Level::Info;
  detail::global_threshold.store(static_cast<std::uint8_t>(level));
}

bool enabled(Level level, std::string_view) { return threshold_allows(level); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = "[";
  line += stamp;
  line += ' ';
  line += level_word(level);
  line += ' ';
  line += target;
  line += "] ";
  for (char c : message) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  std::lock_guard lock(write_mutex);
  std::size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace corvane::log
