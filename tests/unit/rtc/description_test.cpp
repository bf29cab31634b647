/*
 * Checks the SDP offer parser and the answer writer against captured offers and a small
 * hand-written one. Helpers load fixtures, split answers into CR LF lines and patch single lines
 * of the small offer. The table tests then check what the parser keeps (credentials, fingerprints,
 * setup role, SCTP port, message size, chosen data section, candidates), the exact error text for
 * each refusal, the caps on input size, and the answer's lines in order. Every answer is built
 * from a parsed Offer plus our_parameters(), so the expected lines mix the offer's mid and port
 * with our credentials and candidates.
 */
#include "rtc/description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace corvane::rtc {
namespace {

// Offers captured from the real peers on this machine: Chromium (data channel only, and with
// audio and video transceivers too) and aiortc 1.4.0 (the older sctpmap form).
std::string fixture(const std::string& name) {
  // Opened in binary mode so the CR LF endings reach the parser unchanged; a missing file reads as
  // empty, and the check below names it.
  std::ifstream file(std::string(CORVANE_SOURCE_DIR) + "/tests/unit/rtc/fixtures/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// Splits on CR LF only, so a bare LF stays inside a line. Text after the last CR LF fails the
// check and is dropped, so an answer must end every line with CR LF, the last one included.
std::vector<std::string> lines_of(const std::string& sdp) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < sdp.size()) {
    auto end = sdp.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(sdp.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains its own pattern, as
  // "a=candidate:1" does below, is not rewritten again. The pattern must not be empty: an empty
  // one matches at every position, which is why callers skip the call when "from" is empty.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  return std::vector<std::uint8_t>(values.begin(), values.end());
}

// 32 colon-separated bytes, the length a sha-256 digest must have.
const char* const kDigest256 =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

// A small valid offer; the table tests below change one line of it at a time.
std::string small_offer() {
  return std::string("v=0\r\n"
                     "o=- 1 2 IN IP4 127.0.0.1\r\n"
                     "s=-\r\n"
                     "t=0 0\r\n"
                     "a=group:BUNDLE d\r\n"
                     "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                     "c=IN IP4 0.0.0.0\r\n"
                     "a=mid:d\r\n"
                     "a=ice-ufrag:abcd\r\n"
                     "a=ice-pwd:0123456789abcdefghijkl\r\n"
                     "a=fingerprint:sha-256 ") +
         kDigest256 +
         "\r\n"
         "a=setup:actpass\r\n"
         "a=sctp-port:5000\r\n"
         "a=max-message-size:262144\r\n"
         "a=candidate:1 1 udp 2130706431 192.0.2.2 40000 typ host\r\n";
}

// Our side of every answer. session_id becomes the session number in the o= line, the 32 bytes of
// 0xab give kOurFingerprintLine, and both candidates are written out as given.
AnswerParameters our_parameters() {
  AnswerParameters params;
  params.ice_ufrag = "Ufrg";
  params.ice_pwd = "PasswordPasswordPasswd";
  params.fingerprint = {"sha-256", std::vector<std::uint8_t>(32, 0xab)};
  params.setup = DtlsSetup::Active;
  params.candidates = {"candidate:1 1 udp 2130706431 192.0.2.9 50000 typ host",
                       "candidate:2 1 udp 1694498815 198.51.100.7 50000 typ srflx raddr 192.0.2.9 rport 50000"};
  params.session_id = 1234567890123456789ULL;
  return params;
}

const std::string kOurFingerprintLine =
    "a=fingerprint:sha-256 AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:"
    "AB:AB:AB:AB";

// Expected values for one fixture. data_index is the position of the data-channel section among
// all m= sections. legacy marks an offer that puts its port in the m= line and uses a=sctpmap.
struct RealOffer {
  const char* file;
  std::string ufrag, pwd;
  std::vector<std::uint8_t> fingerprint_head;  // first bytes of the sha-256 digest
  std::size_t sections, data_index;
  std::string mid;
  bool legacy;
  std::size_t max_message_size;
  std::size_t candidates;
};

TEST(DescriptionTest, ReadsRealOffers) {
  const RealOffer cases[] = {
      {"chromium_data_offer.sdp", "bNhY", "v4Rr0DpNRiNIhCsl8D5nQ1Ke", bytes({0xE4, 0x39, 0x80}), 1, 0, "0", false,
       262144, 2},
      {"chromium_audio_video_data_offer.sdp", "ZQFi", "j8KgnGA+O13lIzXL74JR2RHj", bytes({0xD1, 0x4A, 0x3F}), 3, 2,
       "2", false, 262144, 2},
      {"aiortc_1_4_legacy_offer.sdp", "gCm7", "YgZNYWCNWtpPE69FeL6BXX", bytes({0xA7, 0x83, 0x8F}), 1, 0, "0", true,
       65536, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto parsed = parse_offer(fixture(c.file));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const Offer& offer = parsed.value();
    EXPECT_EQ(offer.ice_ufrag, c.ufrag);
    EXPECT_EQ(offer.ice_pwd, c.pwd);
    // Each fixture offers a single sha-256 fingerprint. Its length must be 32, but only its first
    // bytes are compared.
    ASSERT_EQ(offer.fingerprints.size(), 1u);
    EXPECT_EQ(offer.fingerprints[0].algorithm, "sha-256");
    ASSERT_EQ(offer.fingerprints[0].value.size(), 32u);
    EXPECT_TRUE(std::equal(c.fingerprint_head.begin(), c.fingerprint_head.end(), offer.fingerprints[0].value.begin()));
    EXPECT_EQ(offer.setup, DtlsSetup::Actpass);
    ASSERT_EQ(offer.sections.size(), c.sections);
    EXPECT_EQ(offer.data_section_index, c.data_index);
    EXPECT_TRUE(offer.sections[c.data_index].is_data_channel);
    EXPECT_EQ(offer.data_mid, c.mid);
    EXPECT_TRUE(offer.data_bundled);
    EXPECT_EQ(offer.legacy_sctpmap, c.legacy);
    EXPECT_EQ(offer.sctp_port, 5000);
    EXPECT_EQ(offer.max_message_size, c.max_message_size);
    ASSERT_EQ(offer.candidates.size(), c.candidates);
    // Candidates are kept as attribute values, without the leading "a=".
    for (const auto& candidate : offer.candidates) EXPECT_TRUE(candidate.starts_with("candidate:")) << candidate;
  }
}

TEST(DescriptionTest, ChromiumCandidatesKeepTheirMdnsNames) {
  auto parsed = parse_offer(fixture("chromium_data_offer.sdp"));
  ASSERT_TRUE(parsed.ok());
  // The candidate is kept exactly as written, with its .local host name and trailing extension
  // fields; nothing is resolved or trimmed.
  EXPECT_EQ(parsed.value().candidates[0],
            "candidate:855345763 1 udp 2113937151 abf54b6f-f581-4de1-bb53-1e72d4d072ae.local 53905 typ host "
            "generation 0 network-cost 999");
}

TEST(DescriptionTest, MediaSectionsAreListedInOrder) {
  auto parsed = parse_offer(fixture("chromium_audio_video_data_offer.sdp"));
  ASSERT_TRUE(parsed.ok());
  const auto& s = parsed.value().sections;
  EXPECT_EQ(s[0].kind, "audio");
  EXPECT_EQ(s[0].mid, "0");
  EXPECT_EQ(s[0].protocol, "UDP/TLS/RTP/SAVPF");
  // The format list is kept as one string, so that a rejected section can repeat it in the answer.
  EXPECT_EQ(s[0].formats, "111 63 9 0 8 13 110 126");
  EXPECT_FALSE(s[0].is_data_channel);
  EXPECT_EQ(s[1].kind, "video");
  EXPECT_EQ(s[1].mid, "1");
  EXPECT_FALSE(s[1].is_data_channel);
  EXPECT_EQ(s[2].kind, "application");
  EXPECT_EQ(s[2].formats, "webrtc-datachannel");
}

TEST(DescriptionTest, BareLineFeedsReadLikeCrLf) {
  for (const char* file : {"chromium_data_offer.sdp", "aiortc_1_4_legacy_offer.sdp"}) {
    SCOPED_TRACE(file);
    std::string crlf = fixture(file);
    auto a = parse_offer(crlf);
    // Turning every CR LF into LF must change nothing the parser keeps: the answers built from
    // both parses match, and so do the candidate lists.
    auto b = parse_offer(replace_all(crlf, "\r\n", "\n"));
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok()) << b.error().message;
    EXPECT_EQ(write_answer(a.value(), our_parameters()), write_answer(b.value(), our_parameters()));
    EXPECT_EQ(a.value().candidates, b.value().candidates);
  }
}

TEST(DescriptionTest, AnswersChromiumLineByLine) {
  auto offer = parse_offer(fixture("chromium_data_offer.sdp"));
  ASSERT_TRUE(offer.ok());
  // Session lines come first, with our session_id. Then come the offer's mid in BUNDLE and a=mid,
  // its port in a=sctp-port, our credentials, fingerprint and active role, a max-message-size of
  // 262144, our candidates, and a=end-of-candidates closing the list.
  std::vector<std::string> expected = {
      "v=0",
      "o=- 1234567890123456789 2 IN IP4 127.0.0.1",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 0",
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
      "c=IN IP4 0.0.0.0",
      "a=mid:0",
      "a=ice-ufrag:Ufrg",
      "a=ice-pwd:PasswordPasswordPasswd",
      kOurFingerprintLine,
      "a=setup:active",
      "a=sctp-port:5000",
      "a=max-message-size:262144",
      "a=candidate:1 1 udp 2130706431 192.0.2.9 50000 typ host",
      "a=candidate:2 1 udp 1694498815 198.51.100.7 50000 typ srflx raddr 192.0.2.9 rport 50000",
      "a=end-of-candidates",
  };
  EXPECT_EQ(lines_of(write_answer(offer.value(), our_parameters())), expected);
}

TEST(DescriptionTest, AnswersAiortcInItsOwnLegacyForm) {
  auto offer = parse_offer(fixture("aiortc_1_4_legacy_offer.sdp"));
  ASSERT_TRUE(offer.ok());
  // The legacy offer gets the legacy form back: DTLS/SCTP with port 5000 as the m= format, and
  // a=sctpmap in place of a=sctp-port. The answer's max-message-size stays 262144 even though this
  // offer's was 65536, so that line does not echo the offer.
  std::vector<std::string> expected = {
      "v=0",
      "o=- 1234567890123456789 2 IN IP4 127.0.0.1",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 0",
      "m=application 9 DTLS/SCTP 5000",
      "c=IN IP4 0.0.0.0",
      "a=mid:0",
      "a=ice-ufrag:Ufrg",
      "a=ice-pwd:PasswordPasswordPasswd",
      kOurFingerprintLine,
      "a=setup:active",
      "a=sctpmap:5000 webrtc-datachannel 1024",
      "a=max-message-size:262144",
      "a=candidate:1 1 udp 2130706431 192.0.2.9 50000 typ host",
      "a=candidate:2 1 udp 1694498815 198.51.100.7 50000 typ srflx raddr 192.0.2.9 rport 50000",
      "a=end-of-candidates",
  };
  EXPECT_EQ(lines_of(write_answer(offer.value(), our_parameters())), expected);
}

TEST(DescriptionTest, AnswerRejectsAudioAndVideoAndBundlesOnlyData) {
  auto offer = parse_offer(fixture("chromium_audio_video_data_offer.sdp"));
  ASSERT_TRUE(offer.ok());
  auto lines = lines_of(write_answer(offer.value(), our_parameters()));
  ASSERT_GE(lines.size(), 15u);
  std::vector<std::string> head(lines.begin(), lines.begin() + 15);
  // Audio and video are refused with port 0 and their offered formats repeated, each with only c=
  // and a=mid. BUNDLE then holds just the data section's mid 2, and the ICE lines start after that
  // section's a=mid.
  std::vector<std::string> expected = {
      "v=0",
      "o=- 1234567890123456789 2 IN IP4 127.0.0.1",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 2",
      "m=audio 0 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126",
      "c=IN IP4 0.0.0.0",
      "a=mid:0",
      "m=video 0 UDP/TLS/RTP/SAVPF 96 97 102 103 104 107 108 109 114 115 116 117 39 40 45 46 98 99 100 101 118 "
      "119 120",
      "c=IN IP4 0.0.0.0",
      "a=mid:1",
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
      "c=IN IP4 0.0.0.0",
      "a=mid:2",
      "a=ice-ufrag:Ufrg",
  };
  EXPECT_EQ(head, expected);
  EXPECT_EQ(lines.back(), "a=end-of-candidates");
}

TEST(DescriptionTest, AnswerWithoutBundleOrMid) {
  // With both lines removed, the data section has no mid, and the answer then writes neither
  // a=group nor a=mid.
  std::string text = replace_all(replace_all(small_offer(), "a=group:BUNDLE d\r\n", ""), "a=mid:d\r\n", "");
  auto offer = parse_offer(text);
  ASSERT_TRUE(offer.ok()) << offer.error().message;
  EXPECT_FALSE(offer.value().data_bundled);
  std::string answer = write_answer(offer.value(), our_parameters());
  EXPECT_EQ(answer.find("a=group"), std::string::npos);
  EXPECT_EQ(answer.find("a=mid"), std::string::npos);
}

TEST(DescriptionTest, PassiveAnswerAndSetupRoles) {
  // Actpass and passive offers are answered as active, and an active offer as passive. The test
  // then checks that the passive role reaches the answer's a=setup line.
  EXPECT_EQ(answer_setup(DtlsSetup::Actpass), DtlsSetup::Active);
  EXPECT_EQ(answer_setup(DtlsSetup::Passive), DtlsSetup::Active);
  EXPECT_EQ(answer_setup(DtlsSetup::Active), DtlsSetup::Passive);
  auto offer = parse_offer(replace_all(small_offer(), "a=setup:actpass", "a=setup:active"));
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(offer.value().setup, DtlsSetup::Active);
  auto params = our_parameters();
  params.setup = answer_setup(offer.value().setup);
  EXPECT_NE(write_answer(offer.value(), params).find("\r\na=setup:passive\r\n"), std::string::npos);
}

// One change to the small offer, and what the parser must then make of it.
struct Variant {
  const char* name;
  std::string from, to;
  // check receives the parsed offer. An empty "from" leaves the offer unchanged, so check sees the
  // baseline.
  std::function<void(const Offer&)> check;
};

TEST(DescriptionTest, AttributeRules) {
  const std::string fp256 = std::string("a=fingerprint:sha-256 ") + kDigest256 + "\r\n";
  const std::string sha1 = "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\r\n";
  // An algorithm name in capitals and lowercase hex must still parse. The 32 bytes of kDigest256
  // plus 16 more make the 48 bytes sha-384 needs, and byte 10, written "aa", must read back as
  // 0xAA.
  const std::string sha384 = "a=fingerprint:SHA-384 " + replace_all(std::string(kDigest256), "AA", "aa") +
                             ":00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff\r\n";
  // Two copies of the 32-byte digest give the 64 bytes of sha-512.
  const std::string sha512 = std::string("a=fingerprint:sha-512 ") + kDigest256 + ":" + kDigest256 + "\r\n";
  // Each variant starts from the small offer with session-level lines added after t=: ufrag
  // "sess", setup active, and a sha-256 fingerprint whose first byte is 0x77. The media level
  // keeps its own values, so each check shows which level won once a line is removed or changed.
  const Variant variants[] = {
      {"session-level credentials are used", "a=ice-ufrag:abcd\r\na=ice-pwd:0123456789abcdefghijkl\r\n", "",
       [](const Offer& o) { EXPECT_EQ(o.ice_ufrag, "sess"); }},
      {"media-level credentials win", "", "",
       [](const Offer& o) {
         EXPECT_EQ(o.ice_ufrag, "abcd");
         EXPECT_EQ(o.ice_pwd, "0123456789abcdefghijkl");
       }},
      {"session-level fingerprint when the media has none", fp256, "",
       [](const Offer& o) {
         ASSERT_EQ(o.fingerprints.size(), 1u);
         // 0x77 is the first byte of the session-level digest, so that digest was taken once the
         // media-level line was gone.
         EXPECT_EQ(o.fingerprints[0].value[0], 0x77);
       }},
      {"sha-1 is skipped beside sha-256", fp256, sha1 + fp256,
       [](const Offer& o) {
         // A sha-1 line beside a sha-256 one is dropped from the list rather than refused.
         ASSERT_EQ(o.fingerprints.size(), 1u);
         EXPECT_EQ(o.fingerprints[0].algorithm, "sha-256");
       }},
      {"sha-384 in any case and sha-512", fp256, sha384 + sha512,
       [](const Offer& o) {
         ASSERT_EQ(o.fingerprints.size(), 2u);
         EXPECT_EQ(o.fingerprints[0].algorithm, "sha-384");
         EXPECT_EQ(o.fingerprints[0].value.size(), 48u);
         EXPECT_EQ(o.fingerprints[0].value[10], 0xAA);
         EXPECT_EQ(o.fingerprints[1].algorithm, "sha-512");
         EXPECT_EQ(o.fingerprints[1].value.size(), 64u);
       }},
      {"setup passive", "a=setup:actpass", "a=setup:passive",
       [](const Offer& o) { EXPECT_EQ(o.setup, DtlsSetup::Passive); }},
      {"session-level setup", "a=setup:actpass\r\n", "",
       [](const Offer& o) { EXPECT_EQ(o.setup, DtlsSetup::Active); }},
      {"no max-message-size means 65536", "a=max-message-size:262144\r\n", "",
       [](const Offer& o) { EXPECT_EQ(o.max_message_size, 65536u); }},
      {"max-message-size 0 means no limit", "a=max-message-size:262144", "a=max-message-size:0",
       [](const Offer& o) { EXPECT_EQ(o.max_message_size, std::numeric_limits<std::size_t>::max()); }},
      {"other sctp port", "a=sctp-port:5000", "a=sctp-port:5001",
       [](const Offer& o) { EXPECT_EQ(o.sctp_port, 5001); }},
      {"mid outside the BUNDLE group", "a=group:BUNDLE d", "a=group:BUNDLE x",
       [](const Offer& o) { EXPECT_FALSE(o.data_bundled); }},
      {"a disabled data section is passed over for the next",
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:d\r\n",
       "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:off\r\n"
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:d\r\n",
       [](const Offer& o) {
         ASSERT_EQ(o.sections.size(), 2u);
         // Port 0 disables the first application section, so the second one, at index 1, is
         // chosen.
         EXPECT_EQ(o.data_section_index, 1u);
         EXPECT_FALSE(o.sections[0].is_data_channel);
       }},
      {"only the first of two data sections is answered", "a=candidate:1",
       "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:e\r\na=candidate:1",
       [](const Offer& o) {
         ASSERT_EQ(o.sections.size(), 2u);
         // The inserted second data section takes the candidate line that follows it. Since only
         // the first data section is answered, no candidates are collected at all.
         EXPECT_EQ(o.data_section_index, 0u);
         EXPECT_FALSE(o.sections[1].is_data_channel);
         EXPECT_TRUE(o.candidates.empty());
       }},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // Session-level values that only count where the media level has none.
    std::string text = replace_all(small_offer(), "t=0 0\r\n",
                                   "t=0 0\r\na=ice-ufrag:sess\r\na=ice-pwd:sessionpassword0123456\r\n"
                                   "a=setup:active\r\na=fingerprint:sha-256 77" +
                                       std::string(kDigest256).substr(2) + "\r\n");
    // The base text is rebuilt for each variant, so one change never carries over into the next.
    if (!v.from.empty()) text = replace_all(text, v.from, v.to);
    auto parsed = parse_offer(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    v.check(parsed.value());
  }
}

// Error strings are compared whole, so any change of wording in the parser must be made here too.
struct Refusal {
  const char* name;
  std::string from, to;  // applied to the small offer; empty "from" replaces the whole text
  std::string error;     // expected error text, in full
};

TEST(DescriptionTest, RefusesWithClearErrors) {
  const std::string dc = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel";
  const Refusal refusals[] = {
      {"empty", "", "", "the offer is not SDP: it does not start with v=0"},
      {"not SDP", "", "{\"type\":\"offer\"}", "SDP line 1: is not of the form <type>=<value>"},
      {"another first line", "v=0", "x=0", "the offer is not SDP: it does not start with v=0"},
      {"no origin", "o=- 1 2 IN IP4 127.0.0.1\r\n", "", "the offer is not SDP: it has no o= line"},
      {"control character", "s=-", std::string("s=\x01"), "SDP line 3: holds a control character"},
      {"no data section: audio only", dc, "m=audio 9 UDP/TLS/RTP/SAVPF 111",
       "the offer has no data-channel section (m=application ... webrtc-datachannel)"},
      {"no data section: other application", dc, "m=application 9 UDP/DTLS/SCTP bfcp",
       "the offer has no data-channel section (m=application ... webrtc-datachannel)"},
      {"no data section: disabled", dc, "m=application 0 UDP/DTLS/SCTP webrtc-datachannel",
       "the offer has no data-channel section (m=application ... webrtc-datachannel)"},
      {"no data section: legacy form without sctpmap", dc, "m=application 9 DTLS/SCTP 5000",
       "the offer has no data-channel section (m=application ... webrtc-datachannel)"},
      {"malformed m= line", dc, "m=application 9", "SDP line 6: malformed m= line"},
      {"m= port out of range", dc, "m=application 70000 UDP/DTLS/SCTP webrtc-datachannel",
       "SDP line 6: m= line has an invalid port"},
      {"no ufrag", "a=ice-ufrag:abcd\r\n", "", "the offer has no ICE credentials (a=ice-ufrag and a=ice-pwd)"},
      {"no password", "a=ice-pwd:0123456789abcdefghijkl\r\n", "",
       "the offer has no ICE credentials (a=ice-ufrag and a=ice-pwd)"},
      {"ufrag with a colon", "a=ice-ufrag:abcd", "a=ice-ufrag:ab:cd",
       "the offer's a=ice-ufrag is not 1 to 256 ICE characters"},
      {"ufrag too long", "a=ice-ufrag:abcd", "a=ice-ufrag:" + std::string(257, 'u'),
       "the offer's a=ice-ufrag is not 1 to 256 ICE characters"},
      {"two ufrags", "a=ice-ufrag:abcd", "a=ice-ufrag:abcd\r\na=ice-ufrag:efgh",
       "SDP line 10: a=ice-ufrag appears twice"},
      {"no fingerprint", "a=fingerprint:", "a=x-fingerprint:",
       "the offer has no usable fingerprint (a=fingerprint with sha-256, sha-384 or sha-512)"},
      {"only sha-1", std::string("a=fingerprint:sha-256 ") + kDigest256,
       "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33",
       "the offer has no usable fingerprint (a=fingerprint with sha-256, sha-384 or sha-512)"},
      {"short digest", kDigest256, "00:11", "SDP line 11: a=fingerprint:sha-256 has a digest of the wrong length"},
      {"not hex", ":FF\r\n", ":FG\r\n", "SDP line 11: a=fingerprint:sha-256 is not colon-separated hex"},
      {"dashes for colons", "00:11:22", "00-11-22", "SDP line 11: a=fingerprint:sha-256 is not colon-separated hex"},
      {"no setup", "a=setup:actpass\r\n", "", "the offer has no a=setup attribute"},
      {"holdconn", "a=setup:actpass", "a=setup:holdconn", "the offer's a=setup:holdconn is not supported"},
      {"unknown setup", "a=setup:actpass", "a=setup:maybe", "the offer has an unknown a=setup value \"maybe\""},
      {"bad sctp-port", "a=sctp-port:5000", "a=sctp-port:0", "the offer has an invalid SCTP port"},
      {"huge sctp-port", "a=sctp-port:5000", "a=sctp-port:99999999999999999999999",
       "the offer has an invalid SCTP port"},
      {"bad max-message-size", "a=max-message-size:262144", "a=max-message-size:-1",
       "the offer has an invalid a=max-message-size"},
      {"mid that is not a token", "a=mid:d", "a=mid:d d", "SDP line 8: a=mid is not a token of at most 256 characters"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // An empty "from" marks a case that is a whole text of its own, such as the empty input and
    // the JSON one.
    std::string text = r.from.empty() ? r.to : replace_all(small_offer(), r.from, r.to);
    auto parsed = parse_offer(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, r.error);
  }
}

TEST(DescriptionTest, BoundsOnUntrustedInput) {
  // Size, line count, line length and candidate count are all capped.
  EXPECT_EQ(parse_offer(small_offer() + std::string(kMaxOfferSize, 'x')).error().message,
            "the offer is larger than 262144 bytes");
  EXPECT_EQ(parse_offer(small_offer() + std::string(kMaxOfferLines, '\n')).error().message,
            "the offer has more than 8192 lines");
  EXPECT_EQ(parse_offer(small_offer() + "a=x:" + std::string(kMaxLineLength, 'x') + "\r\n").error().message,
            "SDP line 16: longer than 4096 bytes");
  std::string many;
  // kMaxCandidates + 1 added candidates, plus the offer's own, go past the cap. They all follow
  // the data section, so every one of them counts.
  for (std::size_t i = 0; i <= kMaxCandidates; ++i)
    many += "a=candidate:" + std::to_string(i) + " 1 udp 1 192.0.2.2 " + std::to_string(1000 + i) + " typ host\r\n";
  EXPECT_EQ(parse_offer(small_offer() + many).error().message, "the offer has more than 256 candidates");
  std::string sections;
  // kMaxMediaSections disabled audio sections plus the data section make one more than the cap.
  for (std::size_t i = 0; i < kMaxMediaSections; ++i) sections += "m=audio 0 RTP/AVP 0\r\n";
  EXPECT_EQ(parse_offer(small_offer() + sections).error().message, "the offer has more than 256 media sections");
}

TEST(DescriptionTest, EveryCutOfARealOfferIsHandled) {
  // A truncated offer (a cut-off paste, a short read) must give an answer or an error, never a crash.
  std::string text = fixture("chromium_audio_video_data_offer.sdp");
  // Every prefix, from 0 bytes to the whole file, is parsed. A prefix may fail, but one that
  // parses must still give a non-empty answer.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    auto parsed = parse_offer(std::string_view(text).substr(0, length));
    if (parsed.ok()) {
      EXPECT_FALSE(write_answer(parsed.value(), our_parameters()).empty());
    }
  }
}

TEST(DescriptionTest, FingerprintHex) {
  // Each byte is written as two uppercase hex digits, joined by colons; no bytes give an empty
  // string.
  EXPECT_EQ(format_fingerprint_hex(bytes({})), "");
  EXPECT_EQ(format_fingerprint_hex(bytes({0x00, 0x0f, 0xa0, 0xff})), "00:0F:A0:FF");
}

}  // namespace
}  // namespace corvane::rtc
