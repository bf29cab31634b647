/*
 * Reads the TOML configuration table into a Configuration. Its error messages name the value
 * found, the key path and the source position. Entries are walked in the order they stand in the
 * file, so the first bad or duplicate key in the text is the one reported, and unknown keys are
 * skipped. Each known key maps to a lambda that reads its node with a typed reader and stores the
 * value through store, which prefixes the key when reading fails. An ICE server can be a table or
 * an array form, and values that may be secrets are masked in messages.
 */
#include "lib/configuration.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "lib/configuration_text.h"
#include "support/utf8.h"

namespace corvane {

namespace {

// Shown in place of a refused value that may be a secret (a PeerPSK given as an integer).
constexpr std::string_view kHiddenValue = "***";

// A begin line of 0 is treated as no known position. The described error then has no "at line …
// column …" suffix.
std::optional<SourcePosition> position_of(const toml::source_region& region) {
  if (region.begin.line == 0) return std::nullopt;
  return SourcePosition{region.begin.line, region.begin.column};
}

ReaderError error_at(const toml::node& node, std::string message) {
  return ReaderError{std::move(message), {}, position_of(node.source())};
}

// A floating-point value as the messages show it: shortest form, always with a decimal point.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Four hundred bytes hold the fixed form of any finite double, the longest being the smallest
  // subnormal at a few hundred characters.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // For example, 5000.0 converts to "5000" and becomes "5000.0", while 0.5 already has its point
  // and stays "0.5".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// What was found, for an invalid-type message: "integer `5000`", "string \"x\"", "map", ...
std::string found_text(const toml::node& node, bool hide_value) {
  const auto shown = [&](std::string text) { return hide_value ? std::string(kHiddenValue) : text; };
  switch (node.type()) {
    case toml::node_type::integer:
      return "integer `" + shown(std::to_string(*node.value<std::int64_t>())) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + shown(float_text(*node.value<double>())) + "`";
    case toml::node_type::boolean:
      return "boolean `" + shown(*node.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::string:
      return "string " + (hide_value ? std::string(kHiddenValue) : debug_quoted(*node.value<std::string_view>()));
    case toml::node_type::array:
      return "sequence";
    default:
      return "map";  // tables, inline tables, dates and times
  }
}

// hide_value replaces only the value. The kind of node found is still named, for example "invalid
// type: integer `***`, expected a string".
ReaderError invalid_type(const toml::node& node, std::string_view expected, bool hide_value = false) {
  return error_at(node, "invalid type: " + found_text(node, hide_value) + ", expected " + std::string(expected));
}

ReaderError invalid_length(const toml::node& node, std::size_t found, std::string_view expected) {
  return error_at(node, "invalid length " + std::to_string(found) + ", expected " + std::string(expected));
}

// The error carries no position here. Callers that know the enclosing table set it themselves.
ReaderError missing_field(std::string_view key) {
  return ReaderError{"missing field `" + std::string(key) + "`", {}, std::nullopt};
}

// Each enclosing reader inserts its key at the front, so the path ends up ordered from the
// outermost key to the innermost.
ReaderError within(std::string_view key, ReaderError error) {
  error.key_path.insert(error.key_path.begin(), std::string(key));
  return error;
}

ReaderResult<std::string> read_text(const toml::node& node, bool hide_value = false) {
  // Both tests must pass, so only a string node is accepted. Anything else becomes an invalid-type
  // error, masked when hide_value is set.
  if (auto text = node.value<std::string>(); text && node.is_string()) return std::move(*text);
  return invalid_type(node, "a string", hide_value);
}

ReaderResult<bool> read_boolean(const toml::node& node) {
  if (node.is_boolean()) return *node.value<bool>();
  return invalid_type(node, "a boolean");
}

ReaderResult<std::uint64_t> read_unsigned(const toml::node& node) {
  if (!node.is_integer()) return invalid_type(node, "u64");
  const std::int64_t value = *node.value<std::int64_t>();
  // toml++ holds integers as int64, so only negative values need refusing. For example, -1 gives
  // "invalid value: integer `-1`, expected u64".
  if (value < 0) return error_at(node, "invalid value: integer `" + std::to_string(value) + "`, expected u64");
  return static_cast<std::uint64_t>(value);
}

ReaderResult<std::array<std::uint64_t, 4>> read_pinned_cores(const toml::node& node) {
  constexpr std::string_view kExpected = "an array of length 4";
  const toml::array* array = node.as_array();
  if (array == nullptr) return invalid_type(node, kExpected);
  std::array<std::uint64_t, 4> cores{};
  // Element by element, so that a bad element before the end is reported before the length.
  for (std::size_t i = 0; i < cores.size(); ++i) {
    // For example, [1, 2] reports "invalid length 2, expected an array of length 4". Elements
    // after the fourth are never read.
    if (i >= array->size()) return invalid_length(node, i, kExpected);
    auto core = read_unsigned((*array)[i]);
    if (!core) return std::move(core.error());
    cores[i] = core.value();
  }
  return cores;
}

ReaderResult<std::vector<std::string>> read_urls(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return invalid_type(node, "a sequence");
  std::vector<std::string> urls;
  urls.reserve(array->size());
  for (const toml::node& element : *array) {
    auto url = read_text(element);
    if (!url) return std::move(url.error());
    urls.push_back(std::move(url.value()));
  }
  return urls;
}

// The entries of a table in the order they stand in the file. toml++ keeps tables sorted by
// key, so the order comes from the keys' source positions.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  struct Entry {
    std::string_view key;
    const toml::node* node;
    toml::source_position position;
  };
  std::vector<Entry> entries;
  entries.reserve(table.size());
  // Each entry keeps its key's start position, and entries are sorted on that position.
  for (const auto& [key, node] : table) entries.push_back({key.str(), &node, key.source().begin});
  // stable_sort keeps toml++'s key order when positions tie, for example for keys that share an
  // unknown position.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::pair(a.position.line, a.position.column) < std::pair(b.position.line, b.position.column);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> ordered;
  ordered.reserve(entries.size());
  for (const auto& e : entries) ordered.emplace_back(e.key, e.node);
  return ordered;
}

// Moves a read value into its field, or hands the error on under the field's key.
template <class Field, class T>
std::optional<ReaderError> store(std::string_view key, Field& field, ReaderResult<T> read) {
  if (!read) return within(key, std::move(read.error()));
  field = std::move(read.value());
  return std::nullopt;
}

// The reading procedure shared by the top-level table and the table form of an entry: entries
// in document order, unknown keys ignored, each known key read once by its reader.
using FieldReader = std::function<std::optional<ReaderError>(const toml::node&)>;

std::optional<ReaderError> read_fields(const toml::table& table,
                                       const std::vector<std::pair<std::string_view, FieldReader>>& fields,
                                       std::set<std::string_view>& seen) {
  for (const auto& [key, node] : in_document_order(table)) {
    const auto& name = key;  // clang before 16 cannot capture a structured binding
    auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    if (field == fields.end()) continue;
    // The set stores the field's name from the list, not the table's key. A repeat is reported at
    // the node of the later entry.
    if (!seen.insert(field->first).second) {
      return error_at(*node, "duplicate field `" + std::string(key) + "`");
    }
    // The first reader error ends the walk, so entries later in the file are not read at all.
    if (auto error = field->second(*node)) return error;
  }
  return std::nullopt;
}

// Whether PublishAuthUser holds a bearer token. When PublishAuthType is not a plain text, the
// answer errs towards hiding it.
bool publish_auth_user_is_secret(const toml::table& root) {
  // An absent PublishAuthType means Basic, so the user is not a token and is shown.
  const toml::node* type = root.get("PublishAuthType");
  if (type == nullptr) return false;
  if (!type->is_string()) return true;
  return *type->value<std::string_view>() == "Bearer";
}

}  // namespace

// For example, an ICE entry without URLs describes as "missing field `URLs` for key `ICEServers`
// at line L column C". The path parts are joined with dots.
std::string ReaderError::describe() const {
  std::string text = message;
  if (!key_path.empty()) {
    text += " for key `";
    for (std::size_t i = 0; i < key_path.size(); ++i) {
      if (i > 0) text += '.';
      text += key_path[i];
    }
    text += '`';
  }
  if (position) {
    text += " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
  }
  return text;
}

Configuration Configuration::clone() const {
  // Every member owns its storage, so the member-wise copy shares nothing with the source.
  return *this;
}

// Reads the table form of one ICE server with the shared field walk. Username and Credential may
// be left out, and they then keep ICEServer's starting values.
ReaderResult<ICEServer> read_ice_server(const toml::table& entry) {
  ICEServer server;
  std::set<std::string_view> seen;
  const std::vector<std::pair<std::string_view, FieldReader>> fields = {
      {"URLs", [&](const toml::node& n) { return store("URLs", server.URLs, read_urls(n)); }},
      {"Username", [&](const toml::node& n) { return store("Username", server.Username, read_text(n)); }},
      {"Credential", [&](const toml::node& n) { return store("Credential", server.Credential, read_text(n, true)); }},
  };
  if (auto error = read_fields(entry, fields, seen)) return std::move(*error);
  // Only URLs is required. Its missing-field error is given the entry table's position, since no
  // node exists for the absent key.
  if (!seen.count("URLs")) {
    ReaderError error = missing_field("URLs");
    error.position = position_of(entry.source());
    return error;
  }
  return server;
}

// The array form is positional: URLs, Username, Credential. For example, ["stun:x"] would fail on
// its first element, because URLs must itself be an array. [["stun:x"]] reads URLs, then reports
// "invalid length 1, expected struct ICEServer with 3 elements".
ReaderResult<ICEServer> read_ice_server_from_array(const toml::array& entry) {
  constexpr std::string_view kExpected = "struct ICEServer with 3 elements";
  ICEServer server;
  if (entry.size() < 1) return invalid_length(entry, 0, kExpected);
  auto urls = read_urls(entry[0]);
  if (!urls) return std::move(urls.error());
  server.URLs = std::move(urls.value());
  if (entry.size() < 2) return invalid_length(entry, 1, kExpected);
  auto username = read_text(entry[1]);
  if (!username) return std::move(username.error());
  server.Username = std::move(username.value());
  if (entry.size() < 3) return invalid_length(entry, 2, kExpected);
  // The credential is masked in any type error, as in the table form.
  auto credential = read_text(entry[2], true);
  if (!credential) return std::move(credential.error());
  server.Credential = std::move(credential.value());
  return server;  // elements after the third are not read
}

ReaderResult<std::vector<ICEServer>> read_ice_servers(const toml::node& value) {
  const toml::array* array = value.as_array();
  if (array == nullptr) return invalid_type(value, "a sequence");
  std::vector<ICEServer> servers;
  servers.reserve(array->size());
  for (const toml::node& element : *array) {
    std::optional<ReaderResult<ICEServer>> server;
    if (const toml::table* table = element.as_table()) {
      server.emplace(read_ice_server(*table));
    } else if (const toml::array* form = element.as_array()) {
      server.emplace(read_ice_server_from_array(*form));
    } else {
      // Any other element kind, such as a bare string or an integer, is refused with the text
      // ICEServer gives for what it accepts.
      return invalid_type(element, ICEServer::expected_text());
    }
    // The first bad entry ends the list read. Its error reaches the caller still without the
    // ICEServers key, which store adds.
    if (!*server) return std::move(server->error());
    servers.push_back(std::move(server->value()));
  }
  return servers;
}

// Builds the Configuration from the root table. Keys that are absent leave c's members as the
// Configuration starts them.
ReaderResult<Configuration> read_configuration(const toml::table& root) {
  Configuration c;
  std::set<std::string_view> seen;
  // This is decided from the root before the walk, because PublishAuthType may stand after
  // PublishAuthUser in the file.
  const bool hide_user = publish_auth_user_is_secret(root);
  using Node = const toml::node&;
  const std::vector<std::pair<std::string_view, FieldReader>> fields = {
      {"Type", [&](Node n) { return store("Type", c.Type, read_text(n)); }},
      {"WebRTCMode", [&](Node n) { return store("WebRTCMode", c.WebRTCMode, read_text(n)); }},
      {"Address", [&](Node n) { return store("Address", c.Address, read_text(n)); }},
      {"Port", [&](Node n) { return store("Port", c.Port, read_text(n)); }},
      {"ICEServers", [&](Node n) { return store("ICEServers", c.ICEServers, read_ice_servers(n)); }},
      {"Ordered", [&](Node n) { return store("Ordered", c.Ordered, read_boolean(n)); }},
      {"ConHost", [&](Node n) { return store("ConHost", c.ConHost, read_boolean(n)); }},
      {"Publish", [&](Node n) { return store("Publish", c.Publish, read_boolean(n)); }},
      {"PublishType", [&](Node n) { return store("PublishType", c.PublishType, read_text(n)); }},
      {"PublishEndpoint", [&](Node n) { return store("PublishEndpoint", c.PublishEndpoint, read_text(n)); }},
      {"PublishAuthType", [&](Node n) { return store("PublishAuthType", c.PublishAuthType, read_text(n)); }},
      {"PublishAuthUser",
       [&](Node n) { return store("PublishAuthUser", c.PublishAuthUser, read_text(n, hide_user)); }},
      {"PublishAuthPass", [&](Node n) { return store("PublishAuthPass", c.PublishAuthPass, read_text(n, true)); }},
      {"PeerAuthType", [&](Node n) { return store("PeerAuthType", c.PeerAuthType, read_text(n)); }},
      {"PeerPSK", [&](Node n) { return store("PeerPSK", c.PeerPSK, read_text(n, true)); }},
      {"nsTimeout", [&](Node n) { return store("nsTimeout", c.nsTimeout, read_unsigned(n)); }},
      {"sTimeTolerance", [&](Node n) { return store("sTimeTolerance", c.sTimeTolerance, read_unsigned(n)); }},
      {"TimeoutCountMax", [&](Node n) { return store("TimeoutCountMax", c.TimeoutCountMax, read_unsigned(n)); }},
      {"PinnedCores", [&](Node n) { return store("PinnedCores", c.PinnedCores, read_pinned_cores(n)); }},
      {"ICEListenAddressPort",
       [&](Node n) { return store("ICEListenAddressPort", c.ICEListenAddressPort, read_text(n)); }},
  };
  // Required keys are checked only after the whole walk, so a bad value anywhere in the file is
  // reported before a missing key.
  if (auto error = read_fields(root, fields, seen)) return std::move(*error);
  // Missing required keys are reported in this fixed order, one at a time and without a source
  // position.
  for (std::string_view required : {"Type", "WebRTCMode", "ICEServers"}) {
    if (!seen.count(required)) return missing_field(required);
  }
  return c;
}

}  // namespace corvane
