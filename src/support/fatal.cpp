#include "support/fatal.h"

#include <unistd.h>

#include <string>

namespace corvane {

[[noreturn]] void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  ::_exit(kFatalExitStatus);
}

[[noreturn]] void fatal(std::string_view fixed_text, std::string_view underlying) {
  if (fixed_text.empty()) fatal(underlying);
  std::string message(fixed_text);
  message += ": ";
  message += underlying;
  fatal(message);
}

[[noreturn]] void fatal_silent() { ::_exit(kFatalExitStatus); }

}  // namespace corvane
