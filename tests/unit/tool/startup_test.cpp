/*
 * Tests the startup helpers: the exact line layout of the usage text, the WebRTC mode check, and
 * the main runtime's worker thread. The mode check accepts only the exact string "Accept" and
 * prints a warning for anything else. The runtime checks run inside the worker through invoke,
 * using helpers that read the calling thread's name and processor affinity through pthread calls.
 */
#include "bin/corvane/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <set>
#include <sstream>

namespace corvane {
namespace {

// std::getline adds no empty element for a trailing newline, so an empty last line means the text
// ends with a blank line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Usage, TwentyLinesInFiveItems) {
  const std::string text = usage_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 20U) << text;
  EXPECT_EQ(lines[0], "Check utility name: src/bin/corvane/main.cpp");
  EXPECT_EQ(lines[1], "Expecting exactly one argument, the TOML file with connection parameters.");
  EXPECT_EQ(lines[5], "MTU: 2040");
  EXPECT_EQ(lines[6].rfind("Copyright", 0), 0U);
  EXPECT_NE(text.find("http://www.apache.org/licenses/LICENSE-2.0"), std::string::npos);
  EXPECT_EQ(lines[19], "");
}

TEST(Startup, WebRTCModeMustBeExactlyAccept) {
  for (const auto& [mode, accepted] : std::vector<std::pair<std::string, bool>>{
           {"Accept", true}, {"accept", false}, {"Accept ", false}, {"Offer", false}, {"", false}}) {
    Configuration configuration;
    configuration.WebRTCMode = mode;
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_webrtc_mode(configuration), accepted) << mode;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, accepted ? "" : "Unsupported WebRTC Mode: " + mode + ". Probably the WRONG TOOL.\n");
  }
}

// The processors the calling thread may run on.
std::set<int> current_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
  std::set<int> processors;
  // Every slot up to CPU_SETSIZE is scanned, because the allowed processors need not be
  // contiguous.
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) processors.insert(i);
  }
  return processors;
}

std::string current_thread_name() {
  // Linux caps thread names at 16 bytes including the terminator; the zero fill keeps the string
  // terminated if the call fails.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Startup, MainRuntimeWorkerIsNamedAndPinnedToElementZero) {
  const std::set<int> unpinned = current_processors();
  // The cases pin to processors 0 and 1, so both must be allowed here.
  if (unpinned.size() < 2 || !unpinned.count(0) || !unpinned.count(1)) {
    GTEST_SKIP() << "needs processors 0 and 1";
  }
  struct Case {
    PinnedCores cores;
    std::set<int> expected;
  };
  // Only element zero matters, per these expectations: 64 pins to processor 0, 65 to processor 1,
  // and 63 names processor 63.
  const std::vector<Case> cases = {
      {std::array<std::uint64_t, 4>{64, 9, 9, 9}, {0}},
      {std::array<std::uint64_t, 4>{65, 0, 0, 0}, {1}},
      {std::nullopt, unpinned},
      // A processor the machine lacks is refused by the system: the affinity stays.
      {std::array<std::uint64_t, 4>{63, 0, 0, 0}, unpinned},
  };
  for (const auto& c : cases) {
    // On a machine that has processor 63, pinning would succeed, so the refusal case cannot be
    // checked.
    if (c.expected == unpinned && c.cores && unpinned.count(63)) continue;
    auto runtime = build_main_runtime(c.cores);
    const auto [name, processors] =
        runtime->invoke([] { return std::pair(current_thread_name(), current_processors()); });
    EXPECT_EQ(name, "runtime: main");
    EXPECT_EQ(processors, c.expected) << (c.cores ? std::to_string((*c.cores)[0]) : "absent");
  }
  EXPECT_EQ(current_processors(), unpinned);  // the main thread is left alone
}

}  // namespace
}  // namespace corvane
