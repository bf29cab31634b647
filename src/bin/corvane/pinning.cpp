/*
 * Pins the calling thread to the core that the configured core list holds at the slot of its
 * PinnedThread value.
 */
#include "bin/corvane/pinning.h"

#include <cstddef>

#include "support/threads.h"

namespace corvane {

void pin_current_thread_as(PinnedThread thread, const PinnedCores& cores) {
  if (cores) pin_current_thread((*cores)[static_cast<std::size_t>(thread)]);
}

}  // namespace corvane
