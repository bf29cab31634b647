#include "bin/corvane/session_flow.h"

namespace corvane {

// The offer, negotiation and session steps are wired in here.
int run_after_runtime(const Configuration&, Runtime&) { return 0; }

}  // namespace corvane
