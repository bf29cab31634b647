// The process entry: the steps of a run, in their fixed order.
#include "bin/corvane/session_flow.h"
#include "bin/corvane/startup.h"
#include "lib/configuration.h"
#include "support/log.h"

int main(int argc, char** argv) {
  corvane::log::init_logging();

  const std::vector<std::string> arguments = corvane::collect_arguments(argc, argv);
  LOG_INFO("Arguments received: " + std::to_string(arguments.size()));
  // Two entries are required; the second, read below, names what load_configuration reads.
  if (arguments.size() != 2) corvane::print_usage();

  const corvane::Configuration configuration = corvane::load_configuration(arguments[1]);
  // A configuration that fails the WebRTC mode check ends the process with status 0 before any
  // runtime is built.
  if (!corvane::check_webrtc_mode(configuration)) return 0;

  const auto runtime = corvane::build_main_runtime(configuration.PinnedCores);
  // The process exit status is whatever run_after_runtime returns.
  return corvane::run_after_runtime(configuration, *runtime);
}
