#include "lib/configuration_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/hex.h"
#include "support/utf8.h"

namespace corvane::configuration_text {

namespace {

enum class Kind { Newline, String, Bare, LBracket, RBracket, LBrace, RBrace, Equals, Comma, Dot, End };

struct Token {
  Kind kind = Kind::End;
  std::size_t begin = 0;
  std::size_t end = 0;
  SourcePosition position;
  bool multiline = false;
  bool terminated = true;
};

bool is_bare_char(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '#': case '[': case ']': case '{': case '}':
    case '=': case ',': case '.': case '"': case '\'':
      return false;
    default:
      return true;
  }
}

// Splits the text into tokens; whitespace and comments are dropped. Never fails: a string
// without its closing quote ends at the line break (single-line) or at the end (multi-line).
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        advance(1);
      } else if (c == '#') {
        advance(1);
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && text_[pos_] != '\n') advance(1);
        comments_.emplace_back(begin, pos_);
      } else if (c == '"' || c == '\'') {
        tokens.push_back(string_token(c));
      } else if (!is_bare_char(c) || c == '\n') {
        Token t = start(single_kind(c));
        advance(1);
        t.end = pos_;
        tokens.push_back(t);
      } else {
        Token t = start(Kind::Bare);
        while (pos_ < text_.size() && is_bare_char(text_[pos_])) advance(1);
        t.end = pos_;
        tokens.push_back(t);
      }
    }
    Token end = start(Kind::End);
    end.end = pos_;
    tokens.push_back(end);
    return tokens;
  }

  // Byte ranges of the comments' text, after the '#'.
  const std::vector<std::pair<std::size_t, std::size_t>>& comments() const { return comments_; }

 private:
  static Kind single_kind(char c) {
    switch (c) {
      case '\n': return Kind::Newline;
      case '[': return Kind::LBracket;
      case ']': return Kind::RBracket;
      case '{': return Kind::LBrace;
      case '}': return Kind::RBrace;
      case '=': return Kind::Equals;
      case ',': return Kind::Comma;
      default: return Kind::Dot;
    }
  }

  Token start(Kind kind) const {
    Token t;
    t.kind = kind;
    t.begin = pos_;
    t.position = {line_, column_};
    return t;
  }

  void advance(std::size_t count) {
    for (std::size_t i = 0; i < count && pos_ < text_.size(); ++i) {
      const char c = text_[pos_++];
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {
        ++column_;  // columns count characters, not bytes
      }
    }
  }

  bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  Token string_token(char quote) {
    Token t = start(Kind::String);
    const bool basic = quote == '"';
    const std::string_view triple = basic ? "\"\"\"" : "'''";
    if (at(triple)) {
      t.multiline = true;
      advance(3);
      t.terminated = false;
      while (pos_ < text_.size()) {
        if (basic && text_[pos_] == '\\') {
          advance(2);
        } else if (at(triple)) {
          advance(3);
          // Up to two quotes right before the closing delimiter belong to the content.
          for (int extra = 0; extra < 2 && pos_ < text_.size() && text_[pos_] == quote; ++extra) advance(1);
          t.terminated = true;
          break;
        } else {
          advance(1);
        }
      }
    } else {
      advance(1);
      t.terminated = false;
      while (pos_ < text_.size() && text_[pos_] != '\n') {
        if (basic && text_[pos_] == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') {
          advance(2);
        } else if (text_[pos_] == quote) {
          advance(1);
          t.terminated = true;
          break;
        } else {
          advance(1);
        }
      }
    }
    t.end = pos_;
    return t;
  }

  std::string_view text_;
  std::vector<std::pair<std::size_t, std::size_t>> comments_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

// The key a string or bare token names, escapes resolved, so that "Peer\u0050SK" is PeerPSK.
std::string key_text(std::string_view text, const Token& t) {
  std::string_view raw = text.substr(t.begin, t.end - t.begin);
  if (t.kind == Kind::Bare) return std::string(raw);
  const char quote = raw.front();
  raw.remove_prefix(1);
  if (t.terminated && !raw.empty()) raw.remove_suffix(1);
  if (quote == '\'') return std::string(raw);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1b'; break;
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        std::size_t taken = 0;
        while (taken < digits && i + 1 < raw.size() && hex_digit_value(raw[i + 1]) >= 0) {
          cp = cp * 16 + static_cast<std::uint32_t>(hex_digit_value(raw[++i]));
          ++taken;
        }
        if (cp <= 0x10FFFF) append_utf8(out, cp);
        break;
      }
      default: out += e; break;
    }
  }
  return out;
}

bool is_key_token(const Token& t) { return t.kind == Kind::Bare || t.kind == Kind::String; }

// Keys whose values may be shown even when the file's shape is in doubt.
bool holds_no_secret(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      "Type", "WebRTCMode", "Address", "Port", "ICEServers", "URLs", "Username", "Ordered", "ConHost",
      "Publish", "PublishType", "PublishEndpoint", "PublishAuthType", "PeerAuthType", "nsTimeout",
      "sTimeTolerance", "TimeoutCountMax", "PinnedCores", "ICEListenAddressPort"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

using Path = std::vector<std::string>;
// Tables are shared by every key written in them, so a deep table costs its depth once.
using SharedPath = std::shared_ptr<const Path>;

SharedPath extended(const SharedPath& base, const std::vector<std::pair<std::string, SourcePosition>>& segments) {
  auto path = std::make_shared<Path>(*base);
  for (const auto& segment : segments) path->push_back(segment.first);
  return path;
}

class Walker {
 public:
  Walker(std::string_view text, std::vector<Token> tokens, bool mask_user, bool in_doubt)
      : text_(text), tokens_(std::move(tokens)), mask_user_(mask_user), in_doubt_(in_doubt),
        roles_(tokens_.size(), Role::Unknown) {}

  Scan run(const std::vector<std::pair<std::size_t, std::size_t>>& comments) {
    while (peek().kind != Kind::End) {
      const Token& t = peek();
      if (t.kind == Kind::Newline || t.kind == Kind::Comma || t.kind == Kind::RBracket ||
          t.kind == Kind::RBrace || t.kind == Kind::Dot) {
        ++i_;
      } else if (t.kind == Kind::LBracket && at_line_start()) {
        header();
      } else {
        statement(header_path_);
      }
    }
    // Unterminated multi-line strings may have swallowed anything after them.
    for (const Token& t : tokens_) {
      if (t.kind == Kind::String && t.multiline && !t.terminated) mask(t.begin, t.end);
    }
    if (in_doubt_) {
      for (std::size_t k = 0; k < tokens_.size(); ++k) {
        if (is_key_token(tokens_[k]) && roles_[k] == Role::Unknown) mask(tokens_[k].begin, tokens_[k].end);
      }
      for (const auto& [begin, end] : comments) mask(begin, end);
    }
    finish_masks();
    return std::move(scan_);
  }

 private:
  // What a string or bare token was found to be; in doubt, an Unknown one is masked.
  enum class Role : std::uint8_t { Unknown, Key, ShownValue };

  const Token& peek() const { return tokens_[i_]; }
  const Token& next() { return tokens_[i_ < tokens_.size() - 1 ? i_++ : i_]; }

  bool at_line_start() const { return i_ == 0 || tokens_[i_ - 1].kind == Kind::Newline; }

  void skip_newlines() {
    while (peek().kind == Kind::Newline) ++i_;
  }

  void mask(std::size_t begin, std::size_t end) {
    if (end > begin) scan_.masked.emplace_back(begin, end);
  }

  bool is_secret(std::string_view key) const {
    return key == "PeerPSK" || key == "PublishAuthPass" || key == "Credential" ||
           (mask_user_ && key == "PublishAuthUser");
  }

  bool any_secret(const Path& path) const {
    return std::any_of(path.begin(), path.end(), [&](const std::string& key) { return is_secret(key); });
  }

  void mark(std::size_t from, std::size_t to, Role role) {
    for (std::size_t k = from; k < to; ++k) {
      if (is_key_token(tokens_[k])) roles_[k] = role;
    }
  }

  // Ends the walk: what follows is neither read nor shown in doubt.
  void stop() { i_ = tokens_.size() - 1; }

  // Arrays and inline tables are walked recursively. Far past the TOML reader's own limit
  // (256), which refuses the file anyway, the walk stops instead of exhausting the stack.
  static constexpr int kMaxNesting = 512;
  class Nesting {
   public:
    explicit Nesting(Walker& walker) : walker_(walker) {
      if (++walker_.nesting_ > kMaxNesting) walker_.stop();
    }
    ~Nesting() { --walker_.nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool too_deep() const { return walker_.nesting_ > kMaxNesting; }

   private:
    Walker& walker_;
  };

  // Key segments separated by dots; empty when the tokens here are no key.
  std::vector<std::pair<std::string, SourcePosition>> key() {
    std::vector<std::pair<std::string, SourcePosition>> segments;
    while (is_key_token(peek())) {
      const Token& t = next();
      segments.emplace_back(key_text(text_, t), t.position);
      if (peek().kind != Kind::Dot) break;
      ++i_;
    }
    return segments;
  }

  void record(const SharedPath& base,
              const std::vector<std::pair<std::string, SourcePosition>>& segments, bool header,
              std::optional<SourcePosition> start = std::nullopt) {
    KeyEntry entry;
    entry.table = base;
    for (const auto& [name, position] : segments) {
      entry.written.push_back(name);
      entry.segment_starts.push_back(position);
    }
    entry.start = start.value_or(segments.front().second);
    entry.header = header;
    if (base->size() + segments.size() > kMaxKeyDepth) {
      const std::size_t first_too_deep = kMaxKeyDepth - std::min(base->size(), kMaxKeyDepth);
      scan_.too_deep = segments[std::min(first_too_deep, segments.size() - 1)].second;
      stop();
      return;
    }
    scan_.keys.push_back(std::move(entry));
  }

  void header() {
    const SourcePosition start = peek().position;
    ++i_;  // '['
    if (peek().kind == Kind::LBracket) ++i_;
    const std::size_t first = i_;
    auto segments = key();
    if (!segments.empty()) {
      if (peek().kind == Kind::RBracket) mark(first, i_, Role::Key);
      record(root_, segments, true, start);
      if (scan_.too_deep) return;
      header_path_ = extended(root_, segments);
    }
    // Whatever follows on the header's line is taken as statements, not skipped, so that a
    // secret written there is masked too.
    while (peek().kind == Kind::RBracket) ++i_;
  }

  // `key = value`, or anything else met where a key is expected.
  void statement(const SharedPath& base) {
    const std::size_t before = i_;
    auto segments = key();
    if (segments.empty()) {
      if (peek().kind == Kind::Equals) {
        stray_equals(base);
      } else if (i_ == before) {
        ++i_;  // a stray token: step over it
      }
      return;
    }
    if (peek().kind != Kind::Equals) {
      // A key without '=': the file is broken. When the key looks like a secret one
      // ("PeerPSK:abc", "PeerPSK abc"), mask what follows it on the line.
      const Token& last = tokens_[i_ - 1];
      if (auto cut = secret_prefix(last)) mask(last.begin + *cut, end_of_line());
      return;
    }
    mark(before, i_, Role::Key);
    ++i_;  // '='
    record(base, segments, false);
    if (scan_.too_deep) return;
    const bool secret = any_secret(*base) || std::any_of(segments.begin(), segments.end(), [&](const auto& s) {
                          return is_secret(s.first);
                        });
    const std::string& name = segments.back().first;
    const bool shown_before = shown_;
    shown_ = !secret && (holds_no_secret(name) || (!mask_user_ && name == "PublishAuthUser"));
    // Only arrays and inline tables look at the path; a scalar does without the copy.
    const Kind kind = peek().kind;
    const SharedPath path = kind == Kind::LBracket || kind == Kind::LBrace ? extended(base, segments) : base;
    guarded_value(path, secret);
    shown_ = shown_before;
  }

  // A '=' where no key stands before it: the key is the token just before, if any.
  void stray_equals(const SharedPath& path) {
    const Token& previous = tokens_[i_ > 0 ? i_ - 1 : 0];
    const bool secret = i_ > 0 && is_key_token(previous) && is_secret(key_text(text_, previous));
    ++i_;
    const bool shown_before = shown_;
    shown_ = false;
    guarded_value(path, secret);
    shown_ = shown_before;
  }

  // Reads a value; a secret one is masked whole, and when the value is not followed by what
  // may follow a value, up to the end of its line.
  void guarded_value(const SharedPath& path, bool secret) {
    const std::size_t first = i_;
    value(path, 0);
    if (!secret) return;
    std::size_t end = i_ > first ? last_end() : tokens_[first].begin;
    switch (peek().kind) {
      case Kind::Newline: case Kind::Comma: case Kind::RBrace: case Kind::RBracket: case Kind::End:
        break;
      default:
        end = end_of_line();
    }
    mask(tokens_[first].begin, end);
  }

  // Byte offset of the end of the line the next token stands on.
  std::size_t end_of_line() const {
    std::size_t j = i_;
    while (tokens_[j].kind != Kind::Newline && tokens_[j].kind != Kind::End) ++j;
    return tokens_[j].begin;
  }

  // For a bare token that starts with a secret key's name followed by a character that no
  // key may hold, the length of that name.
  std::optional<std::size_t> secret_prefix(const Token& t) const {
    const std::string name = key_text(text_, t);
    if (t.kind != Kind::Bare) {
      if (is_secret(name)) return t.end - t.begin;
      return std::nullopt;
    }
    for (std::string_view secret : {"PeerPSK", "PublishAuthPass", "Credential", "PublishAuthUser"}) {
      if (!is_secret(secret) || name.compare(0, secret.size(), secret) != 0) continue;
      if (name.size() == secret.size()) return secret.size();
      const char after = name[secret.size()];
      if (!std::isalnum(static_cast<unsigned char>(after)) && after != '_' && after != '-') return secret.size();
    }
    return std::nullopt;
  }

  std::size_t last_end() const { return tokens_[i_ - 1].end; }

  // `array_depth`: how many arrays the value stands in.
  void value(const SharedPath& path, int array_depth) {
    const Token& t = peek();
    switch (t.kind) {
      case Kind::LBracket: array(path, array_depth + 1); return;
      case Kind::LBrace: inline_table(path); return;
      case Kind::String:
        if (shown_ && peek().terminated) roles_[i_] = Role::ShownValue;
        ++i_;
        return;
      case Kind::Bare: {
        const std::size_t first = i_;
        while (peek().kind == Kind::Bare || peek().kind == Kind::Dot) ++i_;
        if (shown_) mark(first, i_, Role::ShownValue);
        return;
      }
      default: return;
    }
  }

  void array(const SharedPath& path, int depth) {
    const Nesting nesting(*this);
    if (nesting.too_deep()) return;
    ++i_;  // '['
    // Elements are counted as values, not by commas, so that a missing comma does not move
    // the credential out of its place.
    std::size_t count = 0;
    std::size_t second_begin = 0;
    std::size_t third_begin = 0;
    // An ICE server is a table or an array; a scalar there is a server written without its
    // brackets, whose credential may be any of the scalars.
    const bool server_list = depth == 1 && !path->empty() && path->back() == "ICEServers";
    // In an array nested in an array, the third element on is a credential, or the second
    // when a server in array form lacks one of its three elements.
    const auto mask_tail = [&](std::size_t end) {
      if (depth >= 2 && count >= 3) {
        mask(third_begin, end);
      } else if (depth == 2 && count == 2) {
        mask(second_begin, end);
      }
    };
    while (true) {
      skip_newlines();
      const Token t = peek();
      if (t.kind == Kind::End) break;
      if (t.kind == Kind::RBracket) {
        mask_tail(tokens_[i_ - 1].end);
        ++i_;
        return;
      }
      if (t.kind == Kind::Comma) {
        ++i_;
        continue;
      }
      const bool element = t.kind == Kind::String || t.kind == Kind::Bare || t.kind == Kind::LBracket ||
                           t.kind == Kind::LBrace;
      if (element && count == 1) second_begin = t.begin;
      if (element && count == 2) third_begin = t.begin;
      const std::size_t before = i_;
      if (t.kind == Kind::Equals) {
        stray_equals(path);  // a key-value inside an array: the file is broken
      } else {
        value(path, depth);
      }
      if (i_ == before) ++i_;  // a stray token: step over it
      if (server_list && (t.kind == Kind::String || t.kind == Kind::Bare)) mask(t.begin, last_end());
      if (element) ++count;
    }
    mask_tail(text_.size());  // never closed: mask to the end
  }

  void inline_table(const SharedPath& path) {
    const Nesting nesting(*this);
    if (nesting.too_deep()) return;
    ++i_;  // '{'
    while (true) {
      skip_newlines();
      const Token& t = peek();
      if (t.kind == Kind::End || t.kind == Kind::RBracket) return;
      if (t.kind == Kind::RBrace) {
        ++i_;
        return;
      }
      if (t.kind == Kind::Comma) {
        ++i_;
        continue;
      }
      statement(path);
    }
  }

  void finish_masks() {
    auto& ranges = scan_.masked;
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& r : ranges) {
      if (!merged.empty() && r.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    ranges = std::move(merged);
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  bool mask_user_;
  bool in_doubt_;
  std::vector<Role> roles_;  // one per token
  bool shown_ = false;       // whether the value being read belongs to a key that holds no secret
  int nesting_ = 0;          // arrays and inline tables open around the token being read
  std::size_t i_ = 0;
  const SharedPath root_ = std::make_shared<const Path>();
  SharedPath header_path_ = root_;
  Scan scan_;
};

}  // namespace

std::vector<std::string> KeyEntry::path() const {
  std::vector<std::string> full = *table;
  full.insert(full.end(), written.begin(), written.end());
  return full;
}

Scan scan(std::string_view text, bool mask_publish_auth_user, bool in_doubt) {
  Lexer lexer(text);
  std::vector<Token> tokens = lexer.run();
  return Walker(text, std::move(tokens), mask_publish_auth_user, in_doubt).run(lexer.comments());
}

std::string apply_masks(std::string_view text, const Scan& scan) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const auto& [begin, end] : scan.masked) {
    out.append(text.substr(pos, begin - pos));
    out += kMask;
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace corvane::configuration_text
