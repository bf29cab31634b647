#pragma once
// GLib's and libnice's own log output: warnings and errors go to our logger (target "rtc"),
// informational and debug lines are dropped, and nothing ever reaches standard output.
namespace corvane::rtc {

// Installs the writer once per process; later calls do nothing.
void route_glib_logging();

}  // namespace corvane::rtc
