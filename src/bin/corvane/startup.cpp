/*
 * Gathers the start-up pieces main needs: argument texts checked for UTF-8, the usage text, the
 * WebRTC mode check and the main runtime. The usage text comes from one list of items, so
 * usage_text and print_usage show the same lines. print_usage writes each item straight to the
 * standard output descriptor and exits with code 2. The runtime's start hook pins its thread as
 * the main thread using the configured cores.
 */
#include "bin/corvane/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bin/corvane/mtu.h"
#include "bin/corvane/pinning.h"
#include "build_info.h"
#include "support/fatal.h"
#include "support/utf8.h"
#include "support/write_all.h"

namespace corvane {

namespace {

constexpr std::string_view kLicenceNotice =
    "Copyright 2026 The corvane authors\n"
    "\n"
    "Licensed under the Apache License, Version 2.0 (the \"License\");\n"
    "you may not use this file except in compliance with the License.\n"
    "You may obtain a copy of the License at\n"
    "\n"
    "    http://www.apache.org/licenses/LICENSE-2.0\n"
    "\n"
    "Unless required by applicable law or agreed to in writing, software\n"
    "distributed under the License is distributed on an \"AS IS\" BASIS,\n"
    "WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.\n"
    "See the License for the specific language governing permissions and\n"
    "limitations under the License.\n"
    "\n";

// The record spans three lines: name and version with the check-in date, the indented commit line,
// then a closing line.
std::string version_record() {
  std::string record = "corvane ";
  record += build_info::version;
  record += ", check-in of ";
  record += build_info::commit_date;
  record += ":\n    ";
  record += build_info::commit_line;
  record += "\nEnd of version record.\n";
  return record;
}

// The five items of the usage text, each ending with a line break.
std::vector<std::string> usage_items() {
  return {
      std::string("Check utility name: ") + build_info::main_source_path + "\n",
      "Expecting exactly one argument, the TOML file with connection parameters.\n",
      version_record(),
      "MTU: " + std::to_string(MTU) + "\n",
      std::string(kLicenceNotice),
  };
}

// Write errors are discarded, so a closed standard output does not keep print_usage from reaching
// its exit.
void write_stdout(std::string_view text) { (void)write_all(STDOUT_FILENO, text); }

}  // namespace

std::vector<std::string> collect_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::string_view argument(argv[i]);
    // The first argument that is not valid UTF-8 stops the process with its bytes quoted. Argument
    // 0, the program path, is checked too.
    if (!is_valid_utf8(argument)) fatal("Argument is not valid Unicode text", quote_bytes(argument));
    arguments.emplace_back(argument);
  }
  return arguments;
}

std::string usage_text() {
  std::string text;
  for (const auto& item : usage_items()) text += item;
  return text;
}

void print_usage() {
  for (const auto& item : usage_items()) write_stdout(item);
  // Unlike _exit, std::exit runs static destructors. The usage text went out through the
  // descriptor, not through stdio.
  std::exit(2);
}

bool check_webrtc_mode(const Configuration& configuration) {
  if (configuration.WebRTCMode == "Accept") return true;
  // The refusal line goes to standard output, and what happens next is left to the caller that
  // receives false.
  write_stdout("Unsupported WebRTC Mode: " + configuration.WebRTCMode + ". Probably the WRONG TOOL.\n");
  return false;
}

std::unique_ptr<Runtime> build_main_runtime(PinnedCores pinned_cores) {
  RuntimeOptions options;
  options.thread_name = std::string(kRuntimeWord) + ": main";
  options.stack_size = kThreadStackSize;
  // The hook captures pinned_cores by value, so it stays valid after this function returns.
  options.start_hook = [pinned_cores] { pin_current_thread_as(PinnedThread::Main, pinned_cores); };
  auto runtime = Runtime::build(std::move(options));
  // The first message is empty, so only the runtime's own error text is shown.
  if (!runtime) fatal("", runtime.error().message);
  return std::move(runtime).value();
}

}  // namespace corvane
