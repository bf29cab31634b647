#include "bin/corvane/signalling_console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "bin/corvane/session_description_json.h"
#include "support/base64.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/utf8.h"
#include "support/write_all.h"

namespace corvane {

namespace {

constexpr std::size_t kReadBufferSize = 8192;

std::optional<std::string> utf8_error(std::string_view text) {
  if (auto offset = first_invalid_utf8(text))
    return "invalid UTF-8 sequence at byte offset " + std::to_string(*offset);
  return std::nullopt;
}

// Reads standard input in blocks up to and including the first `end` byte, or to the end of
// input. A read error other than an interruption stops the process when `read_errors_stop`,
// else it ends the reading with what has arrived. More than kMaxConsoleOfferBytes stops the
// process, naming `what` was too long.
std::string read_through(char end, bool read_errors_stop, const std::string& what) {
  std::string collected;
  char buffer[kReadBufferSize];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && read_errors_stop) fatal("Cannot read the offer!", std::strerror(errno));
    if (n <= 0) return collected;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t found = chunk.find(end);
    const std::size_t kept = found == std::string_view::npos ? chunk.size() : found + 1;
    if (collected.size() + kept > kMaxConsoleOfferBytes)
      fatal("Cannot read the offer!",
            what + " is longer than " + std::to_string(kMaxConsoleOfferBytes) + " bytes");
    collected.append(chunk.substr(0, kept));
    if (found != std::string_view::npos) return collected;
  }
}

std::string read_conhost_offer() {
  std::string input = read_through(kConHostEndMark, false, "the ConHost offer text up to its end mark");
  if (auto error = utf8_error(input)) fatal("Input not UTF-8", *error);
  // The form drops the last character all the same, so a decoding error follows, whose text
  // would not say why: this line, shown at the default level, does.
  if (input.empty() || input.back() != kConHostEndMark)
    LOG_ERROR(std::string("The offer input ended before its end mark '") + kConHostEndMark +
              "': its last character is dropped as if it were the mark.");
  std::string text;
  text.reserve(input.size());
  for (char c : input)
    if (c != '\n' && c != '\r' && c != ' ') text += c;
  // Drop the last character (normally the end mark), whole, even when it is not ASCII.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80) text.pop_back();
  if (!text.empty()) text.pop_back();
  return text;
}

std::string read_line_offer() {
  // Standard input is read once in the life of the process: what follows the line in its
  // last block is left unused.
  std::string line = read_through('\n', true, "the offer line");
  if (auto error = utf8_error(line)) fatal("Cannot read the offer!", *error);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

std::string read_offer_from_console(Configuration configuration) {
  const bool conhost = configuration.ConHost.value_or(false);
  return conhost ? read_conhost_offer() : read_line_offer();
}

rtc::SessionDescription decode_offer(const std::string& text) {
  LOG_INFO("Read offer: " + text);
  auto bytes = base64_decode_strict(text);
  if (!bytes) fatal("base64 conversion error", bytes.error().message);
  std::string json(bytes.value().begin(), bytes.value().end());
  if (auto error = utf8_error(json)) fatal("base64 conversion error", *error);
  auto description = description_from_json(json);
  if (!description) fatal("Error parsing the offer!", description.error().message);
  return std::move(description).value();
}

std::string encode_description(const rtc::SessionDescription& description) {
  return base64_encode(description_to_json(description));
}

void print_answer(const rtc::SessionDescription& description) {
  std::string line = encode_description(description);
  line += '\n';
  // Whatever stdio holds goes first; the line itself bypasses its buffer, so it is out at once.
  std::fflush(stdout);
  if (auto written = write_all(STDOUT_FILENO, line); !written)
    fatal("Cannot print the answer", written.error().message);
}

}  // namespace corvane
