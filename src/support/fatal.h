#pragma once
// The one way the tool stops on a fatal error: message on standard error, no clean-up.
#include <string_view>

namespace corvane {

// Exit status of a fatal stop: distinct from 1 (unreadable configuration) and 2 (usage).
inline constexpr int kFatalExitStatus = 101;

// Writes `message` and a line break to standard error and ends the process at once.
[[noreturn]] void fatal(std::string_view message);

// "fixed: underlying", or the underlying error alone when the step has no fixed text.
[[noreturn]] void fatal(std::string_view fixed_text, std::string_view underlying);

// Ends the process as a fatal stop without writing anything: for a step that has already logged
// its error line and must add no text to it.
[[noreturn]] void fatal_silent();

}  // namespace corvane
