#pragma once
// The start-up steps of main, up to the built main runtime.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/configuration.h"
#include "support/runtime.h"

namespace corvane {

// The argument vector as texts, program path included. An element that is not valid UTF-8
// is a fatal stop that shows it.
std::vector<std::string> collect_arguments(int argc, const char* const* argv);

// The usage text: 20 lines (source path, expectation, version record, MTU, licence notice).
std::string usage_text();

// Writes the usage text to standard output and exits with 2.
[[noreturn]] void print_usage();

// Whether WebRTCMode is "Accept"; otherwise writes the refusal line to standard output.
bool check_webrtc_mode(const Configuration& configuration);

// The main runtime: one worker named "runtime: main", thread stacks of kThreadStackSize,
// pinned as PinnedThread::Main. A failure is a fatal stop with the underlying error.
std::unique_ptr<Runtime> build_main_runtime(PinnedCores pinned_cores);

}  // namespace corvane
