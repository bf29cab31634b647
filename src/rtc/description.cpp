/*
 * Turns an SDP offer into an Offer and writes the matching answer text. split_lines checks and
 * numbers every line. parse_offer groups the lines into a session block and one RawSection per m=
 * line, picks the first enabled data-channel section, and reads that section's attributes and the
 * session's through collect_level, with media-level values overriding session-level ones. The
 * helpers in the anonymous namespace hold string_views into the caller's sdp text, so no Line or
 * Level may outlive a parse_offer call; only std::string copies reach the Offer. write_answer
 * reads the Offer and the local AnswerParameters and emits one answer section for each offered m=
 * line, in order.
 */
#include "rtc/description.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include "support/hex.h"

namespace corvane::rtc {

namespace {

// One non-blank SDP line after split_lines has checked it. type is the single lower-case letter
// before '=', and value is the rest of the line without its line ending, viewing the original
// text.
struct Line {
  char type;
  std::string_view value;
  std::size_t number;  // 1-based, for error texts
};

// An m= line together with every line that follows it, up to the next m= line or the end of the
// offer.
struct RawSection {
  Line m_line;
  std::vector<Line> lines;  // the lines after the m= line
};

// The attributes we read at one level (session or data section).
struct Level {
  // Each slot stays empty until its attribute is seen, and set_once refuses a second occurrence. A
  // duplicate is an error even when both copies carry the same value.
  std::optional<std::string_view> ice_ufrag, ice_pwd, setup;
  std::vector<Line> fingerprints;
  std::vector<std::string_view> candidates;
};

// The error text carries the same 1-based number that split_lines assigned, so it points at the
// offending line in the offer as received, blank lines included.
Error syntax_error(std::size_t line, std::string_view what) {
  return Error{"SDP line " + std::to_string(line) + ": " + std::string(what)};
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs from both ends. split_lines has already removed any CR or LF.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Runs of spaces or tabs act as one separator, and leading or trailing blanks produce no empty
// words. For example, " a  b\t" gives {"a", "b"}.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// "name:value" or a bare "name" (flag attribute).
std::pair<std::string_view, std::string_view> split_attribute(std::string_view text) {
  // Splits at the first colon only, so "fingerprint:sha-256 AB:CD" gives the name "fingerprint"
  // and the value "sha-256 AB:CD". Without a colon, the value is an empty view.
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return {text, {}};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Twenty characters is the length of the largest uint64 value. from_chars also reports
  // out-of-range for larger values, and the end check rejects any trailing non-digit, so "12a" and
  // "5000 " both give nullopt.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// RFC 8839 ice-char: ALPHA / DIGIT / "+" / "/".
bool is_ice_chars(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
}

// RFC 8866 token-char.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Rejects controls, space, DEL and every non-ASCII byte, then the separator characters in the
    // list below. An empty token is rejected earlier.
    if (u <= 0x20 || u >= 0x7f) return false;
    return std::string_view("\"(),/:;<=>?@[\\]").find(c) == std::string_view::npos;
  });
}

// Returns the digest size in bytes. A result of 0 marks an algorithm the parser skips rather than
// rejects.
std::size_t digest_length(std::string_view algorithm) {
  if (algorithm == "sha-256") return 32;
  if (algorithm == "sha-384") return 48;
  if (algorithm == "sha-512") return 64;
  return 0;
}

// One a=fingerprint value. Unsupported hash functions (sha-1, md5, ...) give nullopt; a
// supported one with a malformed digest is an error.
Result<std::optional<Fingerprint>> parse_fingerprint(const Line& line) {
  // The value must be exactly "<algorithm> <hex>". An extra word, or a missing one, is a syntax
  // error even for an unsupported algorithm.
  auto words = split_words(line.value);
  if (words.size() != 2) return syntax_error(line.number, "malformed a=fingerprint");
  std::string algorithm(words[0]);
  std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The algorithm is lower-cased first, so "SHA-256" is accepted, and the Fingerprint stores the
  // lower-case name.
  std::size_t length = digest_length(algorithm);
  if (length == 0) return std::optional<Fingerprint>();
  std::string_view hex = words[1];
  // n bytes take n hex pairs and n-1 colons. For sha-256 that is 3*32-1 = 95 characters.
  if (hex.size() != 3 * length - 1)
    return syntax_error(line.number, "a=fingerprint:" + algorithm + " has a digest of the wrong length");
  Fingerprint fingerprint{algorithm, {}};
  fingerprint.value.reserve(length);
  // Byte i sits at positions 3i and 3i+1, and its colon sits at 3i+2. The last pair has no colon
  // after it, so the separator test is skipped for i = length-1.
  for (std::size_t i = 0; i < length; ++i) {
    int high = hex_digit_value(hex[3 * i]);
    int low = hex_digit_value(hex[3 * i + 1]);
    if (high < 0 || low < 0 || (i + 1 < length && hex[3 * i + 2] != ':'))
      return syntax_error(line.number, "a=fingerprint:" + algorithm + " is not colon-separated hex");
    fingerprint.value.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return std::optional<Fingerprint>(std::move(fingerprint));
}

Result<DtlsSetup> parse_setup(std::string_view value) {
  // Only exact lower-case values match. holdconn is recognised but answered with its own error
  // text.
  if (value == "actpass") return DtlsSetup::Actpass;
  if (value == "active") return DtlsSetup::Active;
  if (value == "passive") return DtlsSetup::Passive;
  if (value == "holdconn") return Error{"the offer's a=setup:holdconn is not supported"};
  return Error{"the offer has an unknown a=setup value \"" + std::string(value) + "\""};
}

// Fills an empty slot with the value. When the slot is already set, the slot is left unchanged and
// the call fails with a line-numbered error.
Result<void> set_once(std::optional<std::string_view>& slot, std::string_view value, const Line& line,
                      std::string_view name) {
  if (slot) return syntax_error(line.number, "a=" + std::string(name) + " appears twice");
  slot = value;
  return {};
}

// The attributes of one level that the answer depends on; the rest are skipped.
Result<void> collect_level(const std::vector<Line>& lines, Level& level) {
  // Lines that are not a= lines, and attributes the answer does not need, are skipped. An error
  // stops the scan at the first duplicate credential or setup line.
  for (const Line& line : lines) {
    if (line.type != 'a') continue;
    auto [name, value] = split_attribute(line.value);
    value = trim(value);
    // A default Result<void> is a success, so the check after the branches only fails when a
    // set_once call failed.
    Result<void> result;
    if (name == "ice-ufrag") {
      result = set_once(level.ice_ufrag, value, line, name);
    } else if (name == "ice-pwd") {
      result = set_once(level.ice_pwd, value, line, name);
    } else if (name == "setup") {
      result = set_once(level.setup, value, line, name);
    } else if (name == "fingerprint") {
      // Fingerprint lines are kept unparsed, with their trimmed value and line number. They are
      // parsed later, and only for the level that wins, so a malformed one at the losing level
      // does no harm.
      level.fingerprints.push_back(Line{line.type, value, line.number});
    } else if (name == "candidate") {
      level.candidates.push_back(value);
    }
    if (!result) return result;
  }
  return {};
}

Result<void> check_ice_credential(std::string_view value, std::string_view name) {
  // Requires 1 to 256 characters, each of them a letter, a digit, '+' or '/'.
  if (value.empty() || value.size() > kMaxIceCredentialLength || !is_ice_chars(value))
    return Error{"the offer's a=" + std::string(name) + " is not 1 to " +
                 std::to_string(kMaxIceCredentialLength) + " ICE characters"};
  return {};
}

// The m= line: <media> <port>[/<count>] <proto> <fmt> ...
Result<MediaSection> parse_media_line(const Line& line, std::uint16_t& port) {
  auto words = split_words(line.value);
  if (words.size() < 4) return syntax_error(line.number, "malformed m= line");
  // Drops any "/<count>" suffix, so the port word "9/2" is read as port 9.
  std::string_view port_text = words[1].substr(0, words[1].find('/'));
  auto number = parse_number(port_text);
  if (!number || *number > 65535) return syntax_error(line.number, "m= line has an invalid port");
  port = static_cast<std::uint16_t>(*number);
  MediaSection section;
  section.kind = std::string(words[0]);
  section.protocol = std::string(words[2]);
  // Rejoins the format words with single spaces. "webrtc-datachannel" stays as it is, and "111
  // 63" becomes "111 63".
  for (std::size_t i = 3; i < words.size(); ++i) {
    if (i > 3) section.formats += ' ';
    section.formats += words[i];
  }
  // Only the media kind is checked as a token. The protocol and the formats are copied as written
  // and echoed in the answer.
  if (!is_token(section.kind)) return syntax_error(line.number, "malformed m= line");
  return section;
}

bool has_flag(const std::vector<Line>& lines, std::string_view flag) {
  // Matches an a= line whose whole trimmed value equals the flag, so "a=bundle-only" matches but
  // "a=bundle-only:x" does not.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const Line& line) { return line.type == 'a' && trim(line.value) == flag; });
}

// The legacy form: an a=sctpmap for the m= line's port that names webrtc-datachannel.
bool has_datachannel_sctpmap(const std::vector<Line>& lines, std::string_view port) {
  for (const Line& line : lines) {
    if (line.type != 'a') continue;
    auto [name, value] = split_attribute(line.value);
    if (name != "sctpmap") continue;
    auto words = split_words(value);
    // The first word must equal the m= line's first format exactly. For "m=application 5000
    // DTLS/SCTP 5000", only an "a=sctpmap:5000 webrtc-datachannel ..." line qualifies.
    if (words.size() >= 2 && words[0] == port && words[1] == "webrtc-datachannel") return true;
  }
  return false;
}

// Splits the text into checked lines.
Result<std::vector<Line>> split_lines(std::string_view sdp) {
  // Accepts LF or CR LF line endings. A final line with no ending is still taken, and an empty
  // input gives an empty vector.
  std::vector<Line> lines;
  std::size_t number = 0;
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    std::string_view text = sdp.substr(0, end);
    sdp.remove_prefix(end == std::string_view::npos ? sdp.size() : end + 1);
    // The count includes blank lines, so line numbers in errors match the offer's text. The line
    // limit also counts those blank lines.
    ++number;
    if (number > kMaxOfferLines)
      return Error{"the offer has more than " + std::to_string(kMaxOfferLines) + " lines"};
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) continue;  // a stray blank line costs nothing to skip
    if (text.size() > kMaxLineLength)
      return syntax_error(number, "longer than " + std::to_string(kMaxLineLength) + " bytes");
    for (char c : text) {
      auto u = static_cast<unsigned char>(c);
      // Tab is the only control character allowed. A lone CR inside a line is rejected here,
      // because only a trailing CR was stripped.
      if ((u < 0x20 && c != '\t') || u == 0x7f) return syntax_error(number, "holds a control character");
    }
    // A line must start with a lower-case letter followed by '='. "V=0" and "a:x" are refused, and
    // a bare "a=" is accepted with an empty value.
    if (text.size() < 2 || text[0] < 'a' || text[0] > 'z' || text[1] != '=')
      return syntax_error(number, "is not of the form <type>=<value>");
    lines.push_back(Line{text[0], text.substr(2), number});
  }
  return lines;
}

}  // namespace

// The return after the switch only covers a value outside the three enumerators.
std::string_view to_string(DtlsSetup setup) {
  switch (setup) {
    case DtlsSetup::Actpass: return "actpass";
    case DtlsSetup::Active: return "active";
    case DtlsSetup::Passive: return "passive";
  }
  return "actpass";
}

// actpass and passive both give Active; only an offered Active gives Passive.
DtlsSetup answer_setup(DtlsSetup offered) {
  return offered == DtlsSetup::Active ? DtlsSetup::Passive : DtlsSetup::Active;
}

// Each byte becomes two upper-case hex digits, joined by colons. For example, {0xAB, 0x0C} gives
// "AB:0C", and an empty digest gives "".
std::string format_fingerprint_hex(std::span<const std::uint8_t> digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(digest.size() * 3);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

Result<Offer> parse_offer(std::string_view sdp) {
  // The size is checked on the raw text before any splitting, so an oversized offer is refused
  // without scanning its lines.
  if (sdp.size() > kMaxOfferSize)
    return Error{"the offer is larger than " + std::to_string(kMaxOfferSize) + " bytes"};
  auto split = split_lines(sdp);
  if (!split) return split.error();
  const std::vector<Line>& lines = split.value();
  // The first non-blank line must be exactly v=0, after trimming spaces.
  if (lines.empty() || lines.front().type != 'v' || trim(lines.front().value) != "0")
    return Error{"the offer is not SDP: it does not start with v=0"};

  // Session part, then one block per m= line.
  std::vector<Line> session;
  std::vector<RawSection> raw_sections;
  // Lines before the first m= line belong to the session. After that, each line belongs to the
  // most recent m= block.
  for (const Line& line : lines) {
    if (line.type == 'm') {
      if (raw_sections.size() == kMaxMediaSections)
        return Error{"the offer has more than " + std::to_string(kMaxMediaSections) + " media sections"};
      raw_sections.push_back(RawSection{line, {}});
    } else if (raw_sections.empty()) {
      session.push_back(line);
    } else {
      raw_sections.back().lines.push_back(line);
    }
  }
  // Only the presence of o= and s= lines is checked. Their contents are not read.
  for (char type : {'o', 's'}) {
    if (std::none_of(session.begin(), session.end(), [&](const Line& l) { return l.type == type; }))
      return Error{std::string("the offer is not SDP: it has no ") + type + "= line"};
  }

  Offer offer;
  std::optional<std::size_t> data_index;
  // Every section's m= line and a=mid are validated, even those of sections the answer will
  // reject.
  for (const RawSection& raw : raw_sections) {
    std::uint16_t port = 0;
    auto parsed = parse_media_line(raw.m_line, port);
    if (!parsed) return parsed.error();
    MediaSection section = std::move(parsed.value());
    // A section has at most one a=mid, of at most 256 token characters. Without one, mid stays
    // empty.
    for (const Line& line : raw.lines) {
      if (line.type != 'a') continue;
      auto [name, value] = split_attribute(line.value);
      if (name != "mid") continue;
      value = trim(value);
      if (!section.mid.empty()) return syntax_error(line.number, "a=mid appears twice");
      if (value.size() > kMaxMidLength || !is_token(value))
        return syntax_error(line.number, "a=mid is not a token of at most " + std::to_string(kMaxMidLength) +
                                             " characters");
      section.mid = std::string(value);
    }
    // A port of 0 is a disabled section, unless it only waits to share the bundled transport.
    bool enabled = port != 0 || has_flag(raw.lines, "bundle-only");
    // A section qualifies in one of two ways. The first is the RFC 8841 form, which uses the UDP
    // or TCP DTLS/SCTP protocol and lists webrtc-datachannel among its formats. The second is the
    // DTLS/SCTP form, where an a=sctpmap line maps the first format, which is the SCTP port, to
    // webrtc-datachannel.
    if (section.kind == "application" && enabled) {
      auto words = split_words(section.formats);
      if ((section.protocol == "UDP/DTLS/SCTP" || section.protocol == "TCP/DTLS/SCTP") &&
          std::find(words.begin(), words.end(), "webrtc-datachannel") != words.end()) {
        section.is_data_channel = true;
      } else if (section.protocol == "DTLS/SCTP" && !words.empty() &&
                 has_datachannel_sctpmap(raw.lines, words[0])) {
        section.is_data_channel = true;
      }
    }
    // data_index keeps the first qualifying section. Later ones are still stored but lose their
    // flag below.
    if (section.is_data_channel && !data_index) data_index = offer.sections.size();
    offer.sections.push_back(std::move(section));
  }
  if (!data_index)
    return Error{"the offer has no data-channel section (m=application ... webrtc-datachannel)"};

  // Only the first data section is answered; any further one is rejected like media.
  for (std::size_t i = *data_index + 1; i < offer.sections.size(); ++i) offer.sections[i].is_data_channel = false;

  // These references stay valid because neither raw_sections nor offer.sections grows after this
  // point.
  const RawSection& data_raw = raw_sections[*data_index];
  const MediaSection& data = offer.sections[*data_index];
  offer.data_section_index = *data_index;
  offer.data_mid = data.mid;

  // Session attributes are checked even when the media level overrides them. A duplicate
  // a=ice-ufrag at the session level fails the parse regardless.
  Level session_level, media_level;
  if (auto r = collect_level(session, session_level); !r) return r.error();
  if (auto r = collect_level(data_raw.lines, media_level); !r) return r.error();

  // ICE credentials: the media level wins.
  auto ufrag = media_level.ice_ufrag ? media_level.ice_ufrag : session_level.ice_ufrag;
  auto pwd = media_level.ice_pwd ? media_level.ice_pwd : session_level.ice_pwd;
  // The ufrag and the password are taken independently, so one may come from the media level and
  // the other from the session level.
  if (!ufrag || !pwd) return Error{"the offer has no ICE credentials (a=ice-ufrag and a=ice-pwd)"};
  if (auto r = check_ice_credential(*ufrag, "ice-ufrag"); !r) return r.error();
  if (auto r = check_ice_credential(*pwd, "ice-pwd"); !r) return r.error();
  offer.ice_ufrag = std::string(*ufrag);
  offer.ice_pwd = std::string(*pwd);

  // Fingerprints: the media level's set replaces the session level's.
  const auto& fingerprint_lines =
      media_level.fingerprints.empty() ? session_level.fingerprints : media_level.fingerprints;
  // Unsupported algorithms are silently dropped, while a malformed supported one fails the whole
  // offer. An offer with only sha-1 lines therefore ends in the error below.
  for (const Line& line : fingerprint_lines) {
    auto parsed = parse_fingerprint(line);
    if (!parsed) return parsed.error();
    if (parsed.value()) offer.fingerprints.push_back(std::move(*parsed.value()));
  }
  if (offer.fingerprints.empty())
    return Error{"the offer has no usable fingerprint (a=fingerprint with sha-256, sha-384 or sha-512)"};

  // The media level wins here as well. A missing or unknown value is an error, because the DTLS
  // role is derived from it.
  auto setup_text = media_level.setup ? media_level.setup : session_level.setup;
  if (!setup_text) return Error{"the offer has no a=setup attribute"};
  auto setup = parse_setup(*setup_text);
  if (!setup) return setup.error();
  offer.setup = setup.value();

  // Session-level candidates come first, then media-level ones. The 256 limit counts both
  // together.
  for (const auto* level : {&session_level, &media_level}) {
    for (std::string_view candidate : level->candidates) {
      if (offer.candidates.size() == kMaxCandidates)
        return Error{"the offer has more than " + std::to_string(kMaxCandidates) + " candidates"};
      offer.candidates.push_back("candidate:" + std::string(candidate));
    }
  }

  // SCTP parameters.
  offer.legacy_sctpmap = data.protocol == "DTLS/SCTP";
  std::optional<std::string_view> sctp_port_text, max_message_size_text;
  for (const Line& line : data_raw.lines) {
    if (line.type != 'a') continue;
    auto [name, value] = split_attribute(line.value);
    if (name == "sctp-port") {
      // The sctp-port and max-message-size attributes are read from the data section only. Each
      // may appear once.
      if (auto r = set_once(sctp_port_text, trim(value), line, name); !r) return r.error();
    } else if (name == "max-message-size") {
      if (auto r = set_once(max_message_size_text, trim(value), line, name); !r) return r.error();
    }
  }
  // In the legacy form, the first format word is the port, and it overrides any a=sctp-port line.
  // The formats are never empty here, since parse_media_line requires at least one format word.
  if (offer.legacy_sctpmap) sctp_port_text = split_words(data.formats).front();
  if (sctp_port_text) {
    auto port = parse_number(*sctp_port_text);
    // Port 0 and values above 65535 are refused. Without any port text, the Offer's default
    // sctp_port is kept.
    if (!port || *port == 0 || *port > 65535) return Error{"the offer has an invalid SCTP port"};
    offer.sctp_port = static_cast<std::uint16_t>(*port);
  }
  if (max_message_size_text) {
    auto size = parse_number(*max_message_size_text);
    if (!size) return Error{"the offer has an invalid a=max-message-size"};
    // Both "0" and a value too large for size_t map to SIZE_MAX, so a max-message-size of 0 means
    // no limit.
    offer.max_message_size = *size == 0 || *size > std::numeric_limits<std::size_t>::max()
                                 ? std::numeric_limits<std::size_t>::max()
                                 : static_cast<std::size_t>(*size);
  }

  // BUNDLE: the answer keeps the data section bundled only if the offer bundled it.
  if (!offer.data_mid.empty()) {
    // Only session-level a=group lines are searched. The first word must be exactly "BUNDLE", and
    // the data mid must appear among the words after it. A section without a mid is never
    // considered bundled.
    for (const Line& line : session) {
      if (line.type != 'a') continue;
      auto [name, value] = split_attribute(line.value);
      if (name != "group") continue;
      auto words = split_words(value);
      if (!words.empty() && words[0] == "BUNDLE" &&
          std::find(words.begin() + 1, words.end(), offer.data_mid) != words.end())
        offer.data_bundled = true;
    }
  }
  return offer;
}

// Writes the session lines and then one section per offered m= line, keeping the offer's order and
// mids. The answer's section count matches the offer.
std::string write_answer(const Offer& offer, const AnswerParameters& params) {
  std::string sdp;
  auto line = [&sdp](std::string_view text) {
    sdp += text;
    sdp += "\r\n";
  };
  line("v=0");
  line("o=- " + std::to_string(params.session_id) + " 2 IN IP4 127.0.0.1");
  line("s=-");
  line("t=0 0");
  // Only the data mid is grouped, since every other section is rejected in the answer.
  if (offer.data_bundled && !offer.data_mid.empty()) line("a=group:BUNDLE " + offer.data_mid);

  for (std::size_t i = 0; i < offer.sections.size(); ++i) {
    const MediaSection& section = offer.sections[i];
    // Rejected sections echo the offer's kind, protocol and formats with port 0, which marks them
    // as disabled.
    if (i != offer.data_section_index || !section.is_data_channel) {
      line("m=" + section.kind + " 0 " + section.protocol + " " + section.formats);
      line("c=IN IP4 0.0.0.0");
      if (!section.mid.empty()) line("a=mid:" + section.mid);
      continue;
    }
    std::string port = std::to_string(params.sctp_port);
    // The legacy form carries the SCTP port as its format.
    line("m=application 9 " + section.protocol + " " + (offer.legacy_sctpmap ? port : section.formats));
    line("c=IN IP4 0.0.0.0");
    if (!section.mid.empty()) line("a=mid:" + section.mid);
    line("a=ice-ufrag:" + params.ice_ufrag);
    line("a=ice-pwd:" + params.ice_pwd);
    line("a=fingerprint:" + params.fingerprint.algorithm + " " +
         format_fingerprint_hex(params.fingerprint.value));
    line("a=setup:" + std::string(to_string(params.setup)));
    // Follows the offer's form. A legacy offer gets an a=sctpmap line for our port with 1024
    // streams, and any other offer gets a=sctp-port.
    if (offer.legacy_sctpmap)
      line("a=sctpmap:" + port + " webrtc-datachannel 1024");
    else
      line("a=sctp-port:" + port);
    line("a=max-message-size:" + std::to_string(params.max_message_size));
    // Candidates are accepted with or without the "candidate:" prefix, and each one is written as
    // a single a=candidate line.
    for (const std::string& candidate : params.candidates)
      line(candidate.starts_with("candidate:") ? "a=" + candidate : "a=candidate:" + candidate);
    // The candidate list is declared complete, so the answer carries no trickled candidates.
    line("a=end-of-candidates");
  }
  return sdp;
}

}  // namespace corvane::rtc
