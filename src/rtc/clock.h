#pragma once
// The clock the stack's timers read. A peer connection is handed one with its options (the
// steady clock in use; tests run two peer connections back to back on a simulated one), and
// passes its readings down with each input: nothing below it reads a clock of its own.
//
// Driven by it: consent, silence and the questions that keep a quiet peer audible, the set-up
// limits of the DTLS handshake and of the SCTP association, usrsctp's timer wheel (heartbeats,
// retransmissions, delayed acknowledgements; see SctpTransport::tick) and the time each
// datagram arrived. Not driven by it: what OpenSSL and usrsctp read from the wall clock
// (gettimeofday) themselves: the DTLS retransmission timer, which DTLSv1_handle_timeout checks
// (the tick only asks it), and what usrsctp measures (round-trip times, the age of a chunk that a
// retransmission may send again, cookie ages, whether its own heartbeat is due). In use both
// clocks run at one pace. On simulated time they would not, so the pair tests' simulated clock
// answers gettimeofday in their binary too (tests/unit/rtc/simulated_clock.h).
#include <chrono>
#include <functional>

namespace corvane::rtc {

using Clock = std::chrono::steady_clock;
// Reads the clock.
using Now = std::function<Clock::time_point()>;

}  // namespace corvane::rtc
