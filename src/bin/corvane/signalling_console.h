#pragma once
// The console route of signalling and the EncodedDescription format (base64 of the compact JSON
// of a session description) that both routes carry.
#include <cstddef>
#include <string>

#include "lib/configuration.h"
#include "rtc/session_description.h"

namespace corvane {

// The byte that closes an offer pasted in the ConHost form. It cannot occur in base64 text,
// so the first one is always the operator's.
inline constexpr char kConHostEndMark = '.';

// The most standard input may bring for one offer, in either form. The largest offer the stack
// takes (262 144 bytes of SDP) is well under 1 MiB once in JSON and base64, line breaks of a
// pasted ConHost text included; anything longer is refused before memory runs out.
inline constexpr std::size_t kMaxConsoleOfferBytes = 4u << 20;

// Reads the offer text from standard input: with ConHost true everything up to the first end
// mark, less line feeds, carriage returns and blanks and less the mark itself; otherwise one
// line without its terminator. Stops the process on unreadable or non-UTF-8 input, and on more
// than kMaxConsoleOfferBytes before the end mark or the line feed.
std::string read_offer_from_console(Configuration configuration);

// Logs the offer text and decodes it: strict base64, UTF-8, then the JSON of a session
// description. Every failure stops the process.
rtc::SessionDescription decode_offer(const std::string& text);

// The EncodedDescription of a description: its compact JSON text in standard, padded base64.
std::string encode_description(const rtc::SessionDescription& description);

// Prints the answer's EncodedDescription and a line feed on standard output, at once.
void print_answer(const rtc::SessionDescription& description);

}  // namespace corvane
