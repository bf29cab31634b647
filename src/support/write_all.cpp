/*
 * Loops write(2) over a shrinking view of the text until every byte is out.
 */
#include "support/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::strerror(errno)};
    // A zero-byte write would repeat the same write for ever, so it ends the loop as an error.
    if (n == 0) return Error{"nothing written"};
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace corvane
