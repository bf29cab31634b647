// Reads an SDP offer on standard input and prints our answer to it, with fixed made-up
// transport parameters: lets the end-to-end tests show a real peer the answers we write.
#include <iostream>
#include <iterator>
#include <string>

#include "rtc/description.h"

int main() {
  std::string offer_text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto offer = corvane::rtc::parse_offer(offer_text);
  if (!offer) {
    std::cerr << offer.error().message << '\n';
    return 1;
  }
  corvane::rtc::AnswerParameters params;
  params.ice_ufrag = "Tool";
  params.ice_pwd = "ToolPasswordToolPasswd";
  params.fingerprint = {"sha-256", std::vector<std::uint8_t>(32, 0x5a)};
  params.setup = corvane::rtc::answer_setup(offer.value().setup);
  params.candidates = {"candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"};
  params.session_id = 42;
  std::cout << corvane::rtc::write_answer(offer.value(), params);
  return 0;
}
