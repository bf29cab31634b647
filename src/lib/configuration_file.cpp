// The configuration file as a whole: reading it, showing it without secrets, parsing it, and
// the loading step that ties these together.
#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/configuration.h"
#include "lib/configuration_text.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/utf8.h"

namespace corvane {

namespace {

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string join(const std::vector<std::string>& path, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '.';
    text += path[i];
  }
  return text;
}

// A repeated key is a syntax error in toml++, worded with the raw key text. The key and the
// table it was repeated in are taken from our own look at the text instead, which also keeps
// the file's text out of the message.
std::optional<std::string> repeated_key_message(std::string_view text, SourcePosition at,
                                                SourcePosition& key_position) {
  const auto scan = configuration_text::scan(text, true);
  const configuration_text::KeyEntry* found = nullptr;
  for (const auto& entry : scan.keys) {
    if (std::pair(entry.start.line, entry.start.column) <= std::pair(at.line, at.column)) found = &entry;
  }
  if (found == nullptr || found->written.empty()) return std::nullopt;
  const std::vector<std::string> path = found->path();
  const std::size_t written_from = found->table->size();
  // The repeated segment: the one the reader pointed at, else the last one.
  std::size_t segment = path.size() - 1;
  for (std::size_t i = 0; i < found->segment_starts.size(); ++i) {
    if (found->segment_starts[i] == at) segment = written_from + i;
  }
  key_position = found->segment_starts[segment - written_from];
  const std::string table = segment == 0 ? "document root" : "table `" + join(path, segment) + "`";
  return "duplicate key `" + path[segment] + "` in " + table;
}

// toml++ syntax errors may quote what they saw in the file ("saw 'abc'"); that part goes.
std::string without_quoted_input(std::string_view description) {
  std::string text(description);
  if (auto saw = text.find(", saw "); saw != std::string::npos) text.erase(saw);
  else if (auto saw2 = text.find(" saw "); saw2 != std::string::npos) text.erase(saw2);
  if (auto escape = text.find("unknown escape sequence '"); escape != std::string::npos) {
    text.erase(escape + std::string_view("unknown escape sequence").size());
  }
  if (auto insert = text.find("cannot insert '"); insert != std::string::npos) {
    text = text.substr(0, insert) + "cannot insert a key into an existing inline table";
  }
  return text;
}

ReaderError syntax_error(std::string_view text, const toml::parse_error& error) {
  ReaderError result;
  result.position = SourcePosition{error.source().begin.line, error.source().begin.column};
  const std::string_view description = error.description();
  if (description.find("cannot redefine existing") != std::string_view::npos) {
    SourcePosition key_position = *result.position;
    if (auto message = repeated_key_message(text, *result.position, key_position)) {
      result.message = std::move(*message);
      result.position = key_position;
      return result;
    }
  }
  result.message = without_quoted_input(description);
  return result;
}

// The TOML reader recurses once per nested table, so a deep enough key would overflow the
// stack; such a text is refused before it is parsed.
std::optional<ReaderError> too_deep_error(std::string_view text) {
  const auto scan = configuration_text::scan(text, true);
  if (!scan.too_deep) return std::nullopt;
  return ReaderError{"Error while parsing key: exceeded maximum nested table depth of " +
                         std::to_string(configuration_text::kMaxKeyDepth),
                     {},
                     scan.too_deep};
}

}  // namespace

Result<std::string> read_configuration_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Error{os_error_text(error)};
    }
    if (n == 0) break;
    // Checked per block, so that an endless source (a device, a pipe) is refused early.
    if (text.size() + static_cast<std::size_t>(n) > kMaxConfigurationFileBytes) {
      ::close(fd);
      return Error{"the configuration file is longer than " + std::to_string(kMaxConfigurationFileBytes) +
                   " bytes"};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

namespace {
// What to mask depends on what the text reads as: the Bearer user is a secret, and a text that
// is no valid configuration is masked wherever in doubt.
std::string mask_secrets(std::string_view text, const ReaderResult<Configuration>& configuration) {
  const bool valid = configuration.ok();
  const bool bearer = valid && configuration.value().PublishAuthType == "Bearer";
  const auto scan = configuration_text::scan(text, !valid || bearer, !valid);
  return configuration_text::apply_masks(text, scan);
}
}  // namespace

std::string mask_secrets(std::string_view text) { return mask_secrets(text, parse_configuration(text)); }

ReaderResult<Configuration> parse_configuration(std::string_view text) {
  if (auto error = too_deep_error(text)) return std::move(*error);
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return syntax_error(text, error);
  }
  return read_configuration(root);
}

Configuration load_configuration(const std::string& path) {
  LOG_INFO("Reading from: " + path);
  auto text = read_configuration_text(path);
  if (!text) {
    LOG_ERROR(text.error().message);
    std::exit(1);
  }
  auto configuration = parse_configuration(text.value());
  LOG_INFO(mask_secrets(text.value(), configuration));
  if (!configuration) fatal("", configuration.error().describe());
  LOG_INFO("Configuration: type: " + configuration.value().Type);
  return std::move(configuration).value();
}

}  // namespace corvane
