#pragma once
// SDP for an answering data-channel peer: read the remote offer (RFC 8866 structure, RFC 8839 ICE
// attributes, RFC 8841 SCTP attributes or the older sctpmap form, RFC 8122 fingerprints) and write
// the answer. The offer is untrusted input: every size is bounded and every failure is an Error
// with a text, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/fingerprint.h"
#include "support/result.h"

namespace corvane::rtc {

enum class DtlsSetup { Actpass, Active, Passive };

// "actpass", "active", "passive".
std::string_view to_string(DtlsSetup setup);

// Our role for the offer's: active unless the offerer insists on being active itself.
DtlsSetup answer_setup(DtlsSetup offered);

struct MediaSection {
  std::string kind;      // "audio", "video", "application", ...
  std::string mid;       // empty when the section has no a=mid
  std::string protocol;  // "UDP/DTLS/SCTP", "UDP/TLS/RTP/SAVPF", ...
  bool is_data_channel = false;
  std::string formats;   // the m= line's format list as written, e.g. "111 63 9" or "webrtc-datachannel"
};

struct Offer {
  std::string ice_ufrag, ice_pwd;
  std::vector<Fingerprint> fingerprints;  // media level of the data section, else session level
  DtlsSetup setup = DtlsSetup::Actpass;
  std::size_t data_section_index = 0;     // index into sections
  std::string data_mid;
  std::uint16_t sctp_port = 5000;
  std::size_t max_message_size = 65536;   // 65536 when the offer has none; SIZE_MAX for "0" (no limit)
  bool legacy_sctpmap = false;            // "DTLS/SCTP 5000" + a=sctpmap form
  std::vector<std::string> candidates;    // full "candidate:..." texts of the data section (and session level)
  std::vector<MediaSection> sections;     // every m= section in order
  bool data_bundled = false;              // the data section's mid is in the offer's a=group:BUNDLE
};

// Bounds on an offer; anything past them is refused.
inline constexpr std::size_t kMaxOfferSize = 256 * 1024;
inline constexpr std::size_t kMaxOfferLines = 8192;
inline constexpr std::size_t kMaxLineLength = 4096;
inline constexpr std::size_t kMaxMediaSections = 256;
inline constexpr std::size_t kMaxCandidates = 256;
inline constexpr std::size_t kMaxIceCredentialLength = 256;
inline constexpr std::size_t kMaxMidLength = 256;

Result<Offer> parse_offer(std::string_view sdp);

struct AnswerParameters {
  std::string ice_ufrag, ice_pwd;
  Fingerprint fingerprint;                 // ours, sha-256
  DtlsSetup setup = DtlsSetup::Active;     // Active, or Passive when the offer said active
  std::uint16_t sctp_port = 5000;
  std::size_t max_message_size = 262144;
  std::vector<std::string> candidates;     // "candidate:..." texts
  std::uint64_t session_id = 0;
};

// The answer's SDP text, lines ended by CR LF. Media sections other than the data section are
// rejected (port 0), since no media is carried.
std::string write_answer(const Offer& offer, const AnswerParameters& params);

// "AB:CD:..." (upper-case hex pairs joined by colons), the form of a=fingerprint.
std::string format_fingerprint_hex(std::span<const std::uint8_t> digest);

}  // namespace corvane::rtc
