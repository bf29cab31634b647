// Remote SDP offers: parse_offer must refuse or accept any bytes without a fault, and the answer
// to an accepted offer must itself read back with the same sections.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtc/description.h"

using namespace corvane::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto offer = parse_offer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!offer) return 0;

  AnswerParameters params;
  params.ice_ufrag = "Fuzz";
  params.ice_pwd = "FuzzPasswordFuzzPasswd";
  params.fingerprint = {"sha-256", std::vector<std::uint8_t>(32, 0x42)};
  params.setup = answer_setup(offer.value().setup);
  params.candidates = {"candidate:1 1 udp 2130706431 192.0.2.1 4000 typ host"};
  std::string answer = write_answer(offer.value(), params);
  if (answer.size() > kMaxOfferSize) return 0;

  // The answer is an SDP of the same shape; a writer fault (a stray line break, a section lost or
  // re-ordered, a mid changed) shows up here.
  auto again = parse_offer(answer);
  if (!again) std::abort();
  const Offer& a = offer.value();
  const Offer& b = again.value();
  if (a.sections.size() != b.sections.size() || a.data_section_index != b.data_section_index ||
      a.data_mid != b.data_mid || a.legacy_sctpmap != b.legacy_sctpmap || a.data_bundled != b.data_bundled)
    std::abort();
  for (std::size_t i = 0; i < a.sections.size(); ++i) {
    if (a.sections[i].kind != b.sections[i].kind || a.sections[i].mid != b.sections[i].mid ||
        a.sections[i].protocol != b.sections[i].protocol)
      std::abort();
  }
  if (b.ice_ufrag != params.ice_ufrag || b.fingerprints.size() != 1 || b.candidates.size() != 1) std::abort();
  return 0;
}
