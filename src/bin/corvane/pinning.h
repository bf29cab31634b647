#pragma once
// Pinning a thread of the tool to the core PinnedCores gives it.
#include "lib/configuration.h"

namespace corvane {

// Pins the calling thread to the core of `thread`; does nothing when no cores are configured.
void pin_current_thread_as(PinnedThread thread, const PinnedCores& cores);

}  // namespace corvane
