#include "support/fatal.h"

#include <unistd.h>

#include <string>

#include "support/write_all.h"

namespace corvane {

[[noreturn]] void fatal(std::string_view message) {
  std::string line(message);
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
