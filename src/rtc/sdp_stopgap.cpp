/*
 * Reads an SDP offer into an Offer and writes a matching answer. parse_offer walks the lines once,
 * keeping the index of the current m= section. Attributes seen before the first m= line are
 * session-level and act only as fallbacks for the ICE credentials and fingerprints. Attributes
 * inside the first SCTP application section fill in the data-channel fields. write_answer uses the
 * offer's sections and data_section_index to echo every section, so its offer should come from
 * parse_offer.
 */
#include "rtc/sdp_stopgap.h"

#include <cstdio>
#include <sstream>

namespace corvane::rtc::sdp_stopgap {

namespace {
// Keeps empty pieces, including one after a trailing separator: "a::b:" gives "a", "", "b", "".
// Empty text gives one empty piece, because the loop runs while start <= size.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
// "SHA-256 AB:0c" gives algorithm "sha-256" and bytes {0xAB, 0x0C}. A value with no space gives an
// empty byte list, and hex groups that are not exactly two characters long are skipped.
Fingerprint parse_fingerprint(std::string_view value) {
  Fingerprint fp;
  auto space = value.find(' ');
  std::string alg(value.substr(0, space));
  for (auto& c : alg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fp.algorithm = alg;
  if (space == std::string_view::npos) return fp;
  for (auto hex : split(value.substr(space + 1), ':'))
    if (hex.size() == 2) fp.value.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex), nullptr, 16)));
  return fp;
}
}  // namespace

Result<Offer> parse_offer(std::string_view sdp) {
  Offer offer;
  std::vector<Fingerprint> session_fps, media_fps;
  // -1 means session level. Each m= line increments it, so it equals the index of the current
  // section in offer.sections.
  int section = -1;
  bool found = false;
  std::string session_ufrag, session_pwd;
  for (auto line : split(sdp, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines that do not have the form "x=..." are ignored, and so are blank lines.
    if (line.size() < 2 || line[1] != '=') continue;
    if (line.starts_with("m=")) {
      // The words are kind, port, protocol and first format. For "m=application 9 DTLS/SCTP 5000",
      // the legacy form takes the SCTP port from the format word, 5000.
      auto words = split(line.substr(2), ' ');
      MediaSection m;
      m.kind = std::string(words[0]);
      if (words.size() > 2) m.protocol = std::string(words[2]);
      m.is_data_channel = m.kind == "application" &&
                          (m.protocol.find("SCTP") != std::string::npos);
      if (words.size() > 3) m.formats = std::string(words[3]);
      offer.sections.push_back(m);
      ++section;
      // Only the first SCTP application section becomes the data section, and later ones are
      // answered as rejected.
      if (m.is_data_channel && !found) {
        found = true;
        offer.data_section_index = static_cast<std::size_t>(section);
        offer.legacy_sctpmap = m.protocol == "DTLS/SCTP";
        if (offer.legacy_sctpmap && words.size() > 3) offer.sctp_port = static_cast<std::uint16_t>(std::stoi(std::string(words[3])));
      }
      continue;
    }
    if (!line.starts_with("a=")) continue;
    auto attr = line.substr(2);
    auto colon = attr.find(':');
    auto name = attr.substr(0, colon);
    auto value = colon == std::string_view::npos ? std::string_view{} : attr.substr(colon + 1);
    bool in_data = found && static_cast<std::size_t>(section) == offer.data_section_index;
    // A session-level setup sets offer.setup directly. A media-level setup read later overwrites
    // it. Any value other than active or passive maps to Actpass.
    if (section < 0) {
      if (name == "fingerprint") session_fps.push_back(parse_fingerprint(value));
      if (name == "ice-ufrag") session_ufrag = value;
      if (name == "ice-pwd") session_pwd = value;
      if (name == "setup") offer.setup = value == "active" ? DtlsSetup::Active : value == "passive" ? DtlsSetup::Passive : DtlsSetup::Actpass;
      continue;
    }
    // The mid is kept for every section so that the answer can repeat it.
    if (section >= 0 && name == "mid") offer.sections[static_cast<std::size_t>(section)].mid = value;
    if (!in_data) continue;
    // Candidates get back the "candidate:" prefix that the split at the colon removed.
    if (name == "fingerprint") media_fps.push_back(parse_fingerprint(value));
    else if (name == "ice-ufrag") offer.ice_ufrag = value;
    else if (name == "ice-pwd") offer.ice_pwd = value;
    else if (name == "mid") offer.data_mid = value;
    else if (name == "setup") offer.setup = value == "active" ? DtlsSetup::Active : value == "passive" ? DtlsSetup::Passive : DtlsSetup::Actpass;
    else if (name == "sctp-port") offer.sctp_port = static_cast<std::uint16_t>(std::stoi(std::string(value)));
    else if (name == "max-message-size") offer.max_message_size = std::stoul(std::string(value));
    else if (name == "candidate") offer.candidates.push_back("candidate:" + std::string(value));
  }
  if (!found) return Error{"the offer has no data-channel section"};
  if (offer.ice_ufrag.empty()) offer.ice_ufrag = session_ufrag;
  if (offer.ice_pwd.empty()) offer.ice_pwd = session_pwd;
  // Media-level fingerprints replace the session-level ones outright rather than being merged with
  // them.
  offer.fingerprints = media_fps.empty() ? session_fps : media_fps;
  if (offer.fingerprints.empty()) return Error{"the offer has no fingerprint"};
  return offer;
}

std::string write_answer(const Offer& offer, const AnswerParameters& p) {
  std::ostringstream o;
  o << "v=0\r\no=- " << p.session_id << " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  if (!offer.data_mid.empty()) o << "a=group:BUNDLE " << offer.data_mid << "\r\n";
  std::string fp;
  // Bytes {0xAB, 0x01} become "AB:01": uppercase hex joined by colons.
  for (auto b : p.fingerprint.value) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", b);
    if (!fp.empty()) fp += ':';
    fp += hex;
  }
  for (std::size_t i = 0; i < offer.sections.size(); ++i) {
    const auto& m = offer.sections[i];
    // Every section except the data one is rejected with port 0, keeping its kind, protocol and
    // formats.
    if (i != offer.data_section_index) {
      o << "m=" << m.kind << " 0 " << m.protocol << " " << m.formats << "\r\nc=IN IP4 0.0.0.0\r\n";
      if (!m.mid.empty()) o << "a=mid:" << m.mid << "\r\n";
      continue;
    }
    if (offer.legacy_sctpmap)
      o << "m=application 9 DTLS/SCTP " << p.sctp_port << "\r\n";
    else
      o << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    o << "c=IN IP4 0.0.0.0\r\n";
    o << "a=ice-ufrag:" << p.ice_ufrag << "\r\na=ice-pwd:" << p.ice_pwd << "\r\n";
    o << "a=fingerprint:sha-256 " << fp << "\r\n";
    // Anything other than Active, Actpass included, is written as passive.
    o << "a=setup:" << (p.setup == DtlsSetup::Active ? "active" : "passive") << "\r\n";
    if (!m.mid.empty()) o << "a=mid:" << m.mid << "\r\n";
    if (offer.legacy_sctpmap)
      o << "a=sctpmap:" << p.sctp_port << " webrtc-datachannel 65535\r\n";
    else
      o << "a=sctp-port:" << p.sctp_port << "\r\n";
    o << "a=max-message-size:" << p.max_message_size << "\r\n";
    // Candidates are written verbatim after "a=", so they must already start with "candidate:".
    for (const auto& c : p.candidates) o << "a=" << c << "\r\n";
    o << "a=end-of-candidates\r\n";
  }
  return o.str();
}

}  // namespace corvane::rtc::sdp_stopgap
