#include "support/log_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::log {
namespace {

constexpr Level kAll[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};

// Which levels a filter shows for a target, as a string of initials: "EWI" for error to info.
std::string shown(const Filter& filter, std::string_view target) {
  std::string initials;
  for (Level level : kAll) {
    if (level <= filter.max_level() && filter.allows(level, target)) initials += "EWIDT"[static_cast<int>(level) - 1];
  }
  return initials;
}

struct FilterCase {
  std::optional<std::string> spec;
  std::string corvane;   // levels shown for target "corvane"
  std::string platform;  // levels shown for target "nice::agent"
  std::vector<std::string> warnings;
};

TEST(LogFilter, DirectivesTargetsAndWarnings) {
  const std::vector<FilterCase> cases = {
      {std::nullopt, "E", "E", {}},
      {"", "E", "E", {}},
      {"info", "EWI", "EWI", {}},
      {"INFO", "EWI", "EWI", {}},
      {"Warn", "EW", "EW", {}},
      {"debug", "EWID", "EWID", {}},
      {"off", "", "", {}},
      {"OFF", "", "", {}},
      {"corvane=info", "EWI", "", {}},
      {"corvane", "EWIDT", "", {}},
      {"corvane=", "EWIDT", "", {}},
      // Blanks around a directive and its level go; blanks inside the target stay.
      {" corvane= warn , nice =error ", "EW", "", {}},
      {"info,corvane=off", "", "EWI", {}},
      {"corvane=off,info", "", "EWI", {}},
      {"error,nice=info,nice::agent=warn", "E", "EW", {}},  // the longest matching target decides
      {"corv=info", "EWI", "", {}},                          // targets match as prefixes
      {"warn,info", "EWI", "EWI", {}},                       // the later directive replaces
      {"corvane=info,corvane=error", "E", "", {}},
      {"corvane=loud", "E", "E", {"warning: invalid logging spec 'loud', ignoring it"}},
      {"corvane=info=warn", "E", "E", {"warning: invalid logging spec 'corvane=info=warn', ignoring it"}},
      {"info/a/b", "E", "E", {"warning: invalid logging spec 'info/a/b', ignoring it (too many '/'s)"}},
      {",,info,,", "EWI", "EWI", {}},
  };
  for (const auto& c : cases) {
    const ParsedFilter parsed = parse_filter(c.spec);
    const std::string spec = c.spec.value_or("<absent>");
    EXPECT_EQ(shown(parsed.filter, "corvane"), c.corvane) << spec;
    EXPECT_EQ(shown(parsed.filter, "nice::agent"), c.platform) << spec;
    EXPECT_EQ(parsed.warnings, c.warnings) << spec;
  }
}

TEST(LogFilter, GlobalThresholdIsTheHighestDirective) {
  EXPECT_EQ(parse_filter(std::nullopt).filter.max_level(), Level::Error);
  EXPECT_EQ(parse_filter("off").filter.max_level(), Level::Off);
  EXPECT_EQ(parse_filter("error,nice=trace").filter.max_level(), Level::Trace);
  EXPECT_EQ(parse_filter("corvane=warn,off").filter.max_level(), Level::Warn);
}

TEST(LogFilter, ExpressionMatchesAnywhereInTheMessage) {
  const ParsedFilter parsed = parse_filter("info/Read(ing|y)");
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_EQ(shown(parsed.filter, "corvane"), "EWI");
  EXPECT_TRUE(parsed.filter.matches("Reading from: x.toml"));
  EXPECT_TRUE(parsed.filter.matches("Already Ready"));
  EXPECT_FALSE(parsed.filter.matches("Arguments received: 2"));
  EXPECT_TRUE(parse_filter("info").filter.matches("anything"));

  // Directives still apply; a bad expression is dropped with a warning.
  const ParsedFilter bad = parse_filter("info/(unclosed");
  ASSERT_EQ(bad.warnings.size(), 1U);
  EXPECT_EQ(bad.warnings[0].rfind("warning: invalid regex filter - ", 0), 0U) << bad.warnings[0];
  EXPECT_FALSE(bad.filter.has_expression());
  EXPECT_EQ(shown(bad.filter, "corvane"), "EWI");
}

// Patterns that made a backtracking engine recurse once per character (a stack overflow at
// tens of thousands) or take seconds, against lines as long as a logged offer may be.
TEST(LogFilter, ExpressionOnLongLinesTakesBoundedTime) {
  const std::string as(200000, 'A');
  struct Case {
    std::string pattern;
    std::string message;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"offer.*", "offer " + as, true},
      {"offer.*", as, false},
      {"[A]+$", as, true},
      {"(A|AA)+$", as + "B", false},
      {".*x$", std::string(200000, 'y'), false},
      {".*x$", std::string(200000, 'y') + "x", true},
      {"^(a+)+b", std::string(100000, 'a'), false},
  };
  for (const auto& c : cases) {
    const ParsedFilter parsed = parse_filter("info/" + c.pattern);
    ASSERT_TRUE(parsed.warnings.empty()) << c.pattern;
    EXPECT_EQ(parsed.filter.matches(c.message), c.matches) << c.pattern;
  }
}

// Backreferences and lookaround have no linear-time form: such a pattern is refused like one
// that does not compile, and every line is shown.
TEST(LogFilter, PatternsWithoutLinearFormAreRefusedWithTheWarning) {
  for (const std::string pattern : {"(a)\\1", "a(?=b)", "a(?!b)", "(?<=a)b", "a{1001}", "x**"}) {
    const ParsedFilter parsed = parse_filter("info/" + pattern);
    ASSERT_EQ(parsed.warnings.size(), 1U) << pattern;
    EXPECT_EQ(parsed.warnings[0].rfind("warning: invalid regex filter - ", 0), 0U) << parsed.warnings[0];
    EXPECT_FALSE(parsed.filter.has_expression()) << pattern;
    EXPECT_TRUE(parsed.filter.matches("anything")) << pattern;
  }
}

TEST(LogFormat, LineLayout) {
  const std::time_t when = 1796295600;  // 2026-12-03T11:00:00Z
  EXPECT_EQ(format_line(Level::Info, "corvane", "Arguments received: 2", when, false),
            "[2026-12-03T11:00:00Z INFO  corvane] Arguments received: 2\n");
  EXPECT_EQ(format_line(Level::Warn, "corvane", "w", when, false), "[2026-12-03T11:00:00Z WARN  corvane] w\n");
  EXPECT_EQ(format_line(Level::Error, "nice", "e", 0, false), "[1970-01-01T00:00:00Z ERROR nice] e\n");
  EXPECT_EQ(format_line(Level::Info, "corvane", "first\nsecond\n", when, false),
            "[2026-12-03T11:00:00Z INFO  corvane] first\n    second\n    \n");
}

TEST(LogFormat, ColourWrapsLevelWordAndBrackets) {
  const std::string line = format_line(Level::Error, "corvane", "boom", 0, true);
  EXPECT_EQ(line,
            "\x1b[90m[\x1b[0m1970-01-01T00:00:00Z \x1b[1;31mERROR\x1b[0m corvane\x1b[90m]\x1b[0m boom\n");
  EXPECT_NE(format_line(Level::Warn, "corvane", "x", 0, true).find("\x1b[33mWARN \x1b[0m"), std::string::npos);
  EXPECT_NE(format_line(Level::Info, "corvane", "x", 0, true).find("\x1b[32mINFO \x1b[0m"), std::string::npos);
}

TEST(LogFormat, ColourChoice) {
  EXPECT_TRUE(colour_wanted("always", false, "dumb", true));
  EXPECT_FALSE(colour_wanted("never", true, "xterm", false));
  EXPECT_TRUE(colour_wanted(std::nullopt, true, "xterm", false));
  EXPECT_TRUE(colour_wanted("auto", true, std::nullopt, false));
  EXPECT_FALSE(colour_wanted(std::nullopt, false, "xterm", false));
  EXPECT_FALSE(colour_wanted("sometimes", true, "dumb", false));
  EXPECT_FALSE(colour_wanted(std::nullopt, true, "xterm", true));
}

}  // namespace
}  // namespace corvane::log
