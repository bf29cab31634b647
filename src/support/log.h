#pragma once
// Levelled logger writing whole lines to standard error.
//
// Line layout: "[2026-12-14T10:00:00Z INFO  corvane] message", continuation lines indented by
// four blanks. The filter comes from CORVANE_LOG (directives "target=level,...", optional
// "/regex"), colour from CORVANE_LOG_STYLE (always / never / auto). Each line is written with
// one write under a lock, so lines of different threads never mix. The parsing and formatting
// pieces are in log_filter.h.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kToolTarget = "corvane";

// Reads the two environment variables and installs the process-wide logger. Call once, first,
// before any other thread exists. Until then only error lines are shown.
void init_logging();

namespace detail {
extern std::atomic<std::uint8_t> global_threshold;
}

// The cheap test made before any formatting.
inline bool threshold_allows(Level level) noexcept {
  return static_cast<std::uint8_t>(level) <=
         detail::global_threshold.load(std::memory_order_relaxed);
}

// Whether a line of this level and target would be shown (threshold and directives, not regex).
bool enabled(Level level, std::string_view target);

// Formats and writes one line when the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);

}  // namespace corvane::log

// The message expression is evaluated only when the global threshold lets the level through.
#define CORVANE_LOG_AT(level, target, message)                                   \
  do {                                                                          \
    if (::corvane::log::threshold_allows(level))                                \
      ::corvane::log::write((level), (target), (message));                      \
  } while (0)

#define LOG_ERROR(message) CORVANE_LOG_AT(::corvane::log::Level::Error, ::corvane::log::kToolTarget, message)
#define LOG_WARN(message) CORVANE_LOG_AT(::corvane::log::Level::Warn, ::corvane::log::kToolTarget, message)
#define LOG_INFO(message) CORVANE_LOG_AT(::corvane::log::Level::Info, ::corvane::log::kToolTarget, message)
