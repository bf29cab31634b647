#include "rtc/glib_log.h"

#include <glib.h>

#include <mutex>
#include <string>

#include "support/log.h"

namespace corvane::rtc {

namespace {
GLogWriterOutput write_glib_line(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  log::Level ours;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) ours = log::Level::Error;
  else if (level & G_LOG_LEVEL_WARNING) ours = log::Level::Warn;
  else return G_LOG_WRITER_HANDLED;  // message, info and debug lines are noise here
  if (!log::threshold_allows(ours)) return G_LOG_WRITER_HANDLED;
  std::string domain, message;
  for (gsize i = 0; i < count; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length >= 0) continue;  // binary fields
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    else if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
  }
  log::write(ours, "rtc", domain.empty() ? message : domain + ": " + message);
  return G_LOG_WRITER_HANDLED;
}
}  // namespace

void route_glib_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Anything that still reaches GLib's default writer must not touch standard output.
    g_log_writer_default_set_use_stderr(TRUE);
    g_log_set_writer_func(write_glib_line, nullptr, nullptr);
  });
}

}  // namespace corvane::rtc
