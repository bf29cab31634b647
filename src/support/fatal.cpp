#include "support/fatal.h"

#include <unistd.h>

#include <string>

#include "support/url_credentials.h"
#include "support/write_all.h"

namespace corvane {

[[noreturn]] void fatal(std::string_view message) {
  // A message may quote a URL from the configuration; credentials written into it stay hidden.
  std::string line = message.find('@') == std::string_view::npos ? std::string(message)
                                                                  : redact_url_credentials(message);
  line += '\n';
  (void)write_all(STDERR_FILENO, line);  // nowhere left to report a failure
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
