#include "support/fatal.h"

#include <unistd.h>

#include <string>

#include "support/url_credentials.h"

namespace corvane {

[[noreturn]] void fatal(std::string_view message) {
  // A message may quote a URL from the configuration; credentials written into it stay hidden.
  std::string line = message.find('@') == std::string_view::npos ? std::string(message)
                                                                  : redact_url_credentials(message);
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
