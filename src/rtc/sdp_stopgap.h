/*
 * Holds the plain data passed between parse_offer and write_answer. Offer is what was read from
 * the remote offer. AnswerParameters is what the local side supplies for the answer. The answer's
 * default max_message_size equals SctpTransport::kMaxMessageSize. Offer candidates keep their
 * "candidate:" prefix, and answer candidates must carry it too.
 */
#pragma once
// Temporary SDP offer reader / answer writer until the full description module lands.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvane::rtc::sdp_stopgap {

struct Fingerprint { std::string algorithm; std::vector<std::uint8_t> value; };
enum class DtlsSetup { Actpass, Active, Passive };
struct MediaSection { std::string kind; std::string mid; std::string protocol; bool is_data_channel = false; std::string formats; };
struct Offer {
  std::string ice_ufrag, ice_pwd;
  std::vector<Fingerprint> fingerprints;
  DtlsSetup setup = DtlsSetup::Actpass;
  std::size_t data_section_index = 0;
  std::string data_mid;
  std::uint16_t sctp_port = 5000;
  std::size_t max_message_size = 65536;
  bool legacy_sctpmap = false;
  std::vector<std::string> candidates;
  std::vector<MediaSection> sections;
};
Result<Offer> parse_offer(std::string_view sdp);
struct AnswerParameters {
  std::string ice_ufrag, ice_pwd;
  Fingerprint fingerprint;
  DtlsSetup setup = DtlsSetup::Active;
  std::uint16_t sctp_port = 5000;
  std::size_t max_message_size = 262144;
  std::vector<std::string> candidates;
  std::uint64_t session_id = 0;
};
std::string write_answer(const Offer& offer, const AnswerParameters& params);

}  // namespace corvane::rtc::sdp_stopgap
