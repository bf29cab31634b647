#pragma once
// Everything main does once the main runtime stands: the offer, the peer connection, the
// session and the tear-down. Returns the process's exit code.
#include "lib/configuration.h"
#include "support/runtime.h"

namespace corvane {

int run_after_runtime(const Configuration& configuration, Runtime& runtime);

}  // namespace corvane
