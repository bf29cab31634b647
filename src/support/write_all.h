#pragma once
// Writing a whole text to a file descriptor, for output that must not go through stdio.
#include <string_view>

#include "support/result.h"

namespace corvane {

// Writes until all of `text` is out, resuming after short writes and interruptions. Fails with
// the system's error text, or "nothing written" when a write takes no byte.
Result<void> write_all(int fd, std::string_view text);

}  // namespace corvane
