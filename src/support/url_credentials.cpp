#include "support/url_credentials.h"

#include <algorithm>
#include <cctype>

namespace corvane {

namespace {

// Where a URL ends: blanks and the quotes a message or a TOML text puts around a value.
bool ends_url(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '`' || c == '<' ||
         c == '>';
}

// What may stand right before a scheme, besides the start of a run.
bool opens_url(char c) { return c == '(' || c == '[' || c == '{' || c == '=' || c == ',' || c == ';'; }

bool scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The end of the run starting at `from`; a backslash escape (as in a quoted text) stays in it.
std::size_t run_end(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && !ends_url(text[i])) i += text[i] == '\\' ? 2 : 1;
  return std::min(i, text.size());
}

// Finds the user-info parts of the URLs in one run, left to right, in time linear in the run's
// length: candidate schemes and the positions searched for only move forward.
class UserInfoFinder {
 public:
  explicit UserInfoFinder(std::string_view run) : run_(run) {}

  // The next user-info at or after `from`.
  bool next(std::size_t from, std::size_t& begin, std::size_t& end) {
    for (std::size_t start = from; start < run_.size(); ++start) {
      if (start > 0 && !opens_url(run_[start - 1])) continue;
      if (!std::isalpha(static_cast<unsigned char>(run_[start]))) continue;
      std::size_t colon = start;
      while (colon < run_.size() && scheme_char(run_[colon])) ++colon;
      if (colon >= run_.size() || run_[colon] != ':') {
        start = colon;  // nothing inside the scheme-like text can start another
        continue;
      }
      std::size_t authority = colon + 1;
      const bool hierarchical = run_.substr(authority, 2) == "//";
      if (hierarchical) authority += 2;
      const std::size_t authority_end =
          hierarchical ? first_at(slash_or_query_, authority, "/?#") : first_at(query_, authority, "?#");
      const std::size_t at = first_at(at_, authority, "@");
      start = colon;
      if (at >= authority_end) continue;
      begin = authority;
      end = run_.substr(0, authority_end).rfind('@');
      return true;
    }
    return false;
  }

 private:
  // The first of `chars` at or after `from`, remembered so that each search moves forward.
  std::size_t first_at(std::size_t& cached, std::size_t from, std::string_view chars) {
    if (cached == kUnknown || cached < from) cached = std::min(run_.find_first_of(chars, from), run_.size());
    return cached;
  }

  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::string_view run_;
  std::size_t query_ = kUnknown;
  std::size_t slash_or_query_ = kUnknown;
  std::size_t at_ = kUnknown;
};

}  // namespace

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (ends_url(text[pos])) {
      out += text[pos++];
      continue;
    }
    const std::size_t end = run_end(text, pos);
    const std::string_view run = text.substr(pos, end - pos);
    UserInfoFinder finder(run);
    std::size_t copied = 0;
    std::size_t begin = 0;
    std::size_t user_end = 0;
    while (finder.next(copied, begin, user_end)) {
      out.append(run.substr(copied, begin - copied));
      out += kRedactedUserInfo;
      copied = user_end;
    }
    out.append(run.substr(copied));
    pos = end;
  }
  return out;
}

}  // namespace corvane
