/*
 * Parses the CORVANE_LOG filter text into level directives and an optional pattern, and lays out
 * log lines. parse_filter splits the text at '/', passes each comma-separated directive to
 * Filter::add, and compiles the pattern half with RE2; a bad piece becomes a warning line instead
 * of a failure. Filter keeps directives ordered by target length, so allows finds the longest
 * matching prefix by searching from the back, and max_level feeds the global threshold.
 * format_line builds a UTC-stamped, optionally coloured line and indents continuation lines.
 */
#include "support/log_filter.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <re2/re2.h>

namespace corvane::log {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Lengths must agree first; then each byte is compared after lower-casing, so "WARN"
           // equals "warn".
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept: "a,,b" gives three parts and "" gives one empty part; callers skip or
// reject them.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}
}  // namespace

void Filter::add(Directive directive) {
  auto same = std::find_if(directives_.begin(), directives_.end(),
                           [&](const Directive& d) { return d.target == directive.target; });
  // A matching target, or two target-less directives, only takes the new level; the position stays
  // right because the length is unchanged.
  if (same != directives_.end()) {
    same->level = directive.level;
    return;
  }
  // Keep the order by target length so that the search from the back finds the longest match;
  // a directive without target counts as the shortest.
  auto at = std::find_if(directives_.begin(), directives_.end(), [&](const Directive& d) {
    // A target-less directive goes before the first one with a target. A target goes before the
    // first longer one: "ab" into [none, "a", "abc"] lands before "abc".
    if (!directive.target) return d.target.has_value();
    return d.target && d.target->size() > directive.target->size();
  });
  directives_.insert(at, std::move(directive));
}

bool Filter::allows(Level level, std::string_view target) const {
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    // The match is a plain text prefix: "corv" matches "corvane" and also "corvette"; a
    // target-less directive matches every target.
    if (!it->target || target.substr(0, it->target->size()) == *it->target) {
      // Off is 0 and is excluded, so a directive "x=off" rejects every line of x.
      return level != Level::Off && level <= it->level;
    }
  }
  return false;
}

bool Filter::matches(std::string_view message) const {
  if (!expression_) return true;
  return re2::RE2::PartialMatch(re2::StringPiece(message.data(), message.size()), *expression_);
}

Level Filter::max_level() const {
  Level highest = Level::Off;
  // The maximum over all targets, so a single "x=trace" raises the global threshold for every
  // line.
  for (const auto& d : directives_) highest = std::max(highest, d.level);
  return highest;
}

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Level>, 6> kNames{{
      {"off", Level::Off}, {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace}}};
  for (const auto& [name, level] : kNames) {
    if (iequals(text, name)) return level;
  }
  return std::nullopt;
}

ParsedFilter parse_filter(std::optional<std::string_view> spec) {
  ParsedFilter parsed;
  if (spec) {
    const auto halves = split(*spec, '/');
    // More than one '/' drops the whole text, directives included; the default error directive is
    // then added below.
    if (halves.size() > 2) {
      parsed.warnings.push_back("warning: invalid logging spec '" + std::string(*spec) +
                                "', ignoring it (too many '/'s)");
    } else {
      for (std::string_view directive : split(halves[0], ',')) {
        directive = trim(directive);
        if (directive.empty()) continue;
        const auto parts = split(directive, '=');
        // A lone word is either a level for every target ("info") or a target shown at every level
        // ("corvane").
        if (parts.size() == 1) {
          if (auto level = parse_level(parts[0])) {
            parsed.filter.add({std::nullopt, *level});
          } else {
            parsed.filter.add({std::string(parts[0]), Level::Trace});
          }
        } else if (parts.size() == 2) {
          const std::string_view level_text = trim(parts[1]);
          // "target=" with nothing after the sign also allows every level.
          if (level_text.empty()) {
            parsed.filter.add({std::string(parts[0]), Level::Trace});
          } else if (auto level = parse_level(level_text)) {
            parsed.filter.add({std::string(parts[0]), *level});
          } else {
            parsed.warnings.push_back("warning: invalid logging spec '" + std::string(level_text) +
                                      "', ignoring it");
          }
        } else {
          // Two or more '=' in one directive drop that directive only.
          parsed.warnings.push_back("warning: invalid logging spec '" + std::string(directive) +
                                    "', ignoring it");
        }
      }
      if (halves.size() == 2) {
        // Whoever supplies a logged text (an offer, say) chooses its length, so the engine must
        // match in linear time; it has no backreferences or lookaround, which then fail to compile.
        re2::RE2::Options options;
        options.set_log_errors(false);
        auto expression = std::make_shared<const re2::RE2>(
            re2::StringPiece(halves[1].data(), halves[1].size()), options);
        if (expression->ok()) {
          // A pattern that fails to compile only warns, and lines are then not filtered by text.
          parsed.filter.set_expression(std::move(expression));
        } else {
          parsed.warnings.push_back("warning: invalid regex filter - " + expression->error());
        }
      }
    }
  }
  // An absent, empty or wholly rejected specification falls back to error lines for every target.
  if (parsed.filter.directives().empty()) parsed.filter.add({std::nullopt, Level::Error});
  return parsed;
}

bool colour_wanted(std::optional<std::string_view> style, bool stderr_is_console,
                   std::optional<std::string_view> term, bool no_color_set) {
  // An absent optional never equals a text, so a missing style, like any unknown one, means
  // automatic, and a missing TERM does not count as "dumb".
  if (style == "always") return true;
  if (style == "never") return false;
  return stderr_is_console && term != "dumb" && !no_color_set;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::time_t when, bool colour) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  // Off has no word and no style, so its column is five blanks.
  std::string_view word = "     ";
  std::string_view style;
  switch (level) {
    case Level::Error: word = "ERROR"; style = "\x1b[1;31m"; break;
    case Level::Warn: word = "WARN "; style = "\x1b[33m"; break;
    case Level::Info: word = "INFO "; style = "\x1b[32m"; break;
    case Level::Debug: word = "DEBUG"; style = "\x1b[34m"; break;
    case Level::Trace: word = "TRACE"; style = "\x1b[35m"; break;
    case Level::Off: break;
  }
  constexpr std::string_view kGrey = "\x1b[90m";
  constexpr std::string_view kReset = "\x1b[0m";

  const auto styled = [&](std::string& out, std::string_view text, std::string_view with) {
    if (colour && !with.empty()) {
      out += with;
      out += text;
      out += kReset;
    } else {
      out += text;
    }
  };

  std::string line;
  // The 64 extra characters cover the stamp, the level word, the brackets and the colour
  // sequences.
  line.reserve(message.size() + target.size() + 64);
  styled(line, "[", kGrey);
  line += stamp;
  line += ' ';
  styled(line, word, style);
  line += ' ';
  line += target;
  styled(line, "]", kGrey);
  line += ' ';
  // Each line break in the message is followed by four blanks: "a\nb" becomes "a\n    b", and a
  // message ending in a line break leaves a line of four blanks.
  for (char c : message) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

}  // namespace corvane::log
