#pragma once
// The pieces of the logger that do not touch the process: the filter syntax, the colour choice
// and the line layout. The process logger (log.h) is built from them.
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.h"

namespace re2 {
class RE2;
}

namespace corvane::log {

// One directive: a level for every target that starts with `target`, or for every target.
struct Directive {
  std::optional<std::string> target;
  Level level;
};

class Filter {
 public:
  // Adds a directive; an earlier one with the same target (or without one) is replaced.
  void add(Directive directive);

  // Whether a line of this level and target passes the directives: the directive with the
  // longest target that is a prefix of `target` decides; without any, nothing passes.
  bool allows(Level level, std::string_view target) const;
  // Whether the expression, when there is one, matches somewhere in the message.
  bool matches(std::string_view message) const;
  // The highest level any directive allows: the cheap test made before formatting.
  Level max_level() const;

  const std::vector<Directive>& directives() const { return directives_; }
  // A compiled expression; matching with it takes time linear in the message's length.
  void set_expression(std::shared_ptr<const re2::RE2> expression) { expression_ = std::move(expression); }
  bool has_expression() const { return expression_ != nullptr; }

 private:
  std::vector<Directive> directives_;  // ordered by target length, the one without target first
  std::shared_ptr<const re2::RE2> expression_;  // shared: a filter is copied, the pattern never changes
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> warnings;  // whole lines, without line break
};

// A level name, any case: off, error, warn, info, debug, trace.
std::optional<Level> parse_level(std::string_view text);

// Parses the value of CORVANE_LOG (absent: nullopt). Without any directive the result allows
// error lines of every target.
ParsedFilter parse_filter(std::optional<std::string_view> spec);

// The colour choice from CORVANE_LOG_STYLE: "always", "never", otherwise automatic.
bool colour_wanted(std::optional<std::string_view> style, bool stderr_is_console,
                   std::optional<std::string_view> term, bool no_color_set);

// One whole line, line break included. `when` is shown in UTC with whole seconds.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::time_t when, bool colour);

}  // namespace corvane::log
