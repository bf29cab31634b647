#pragma once
// The stack's one lock, and its rules. The stack's other files point here.
//
// What it guards: the whole path below the data channels. Every DtlsTransport and SctpTransport,
// each peer connection's channel table and event queue, and the fields a peer connection marks
// "under io_mutex()". One lock per process, because usrsctp is one stack per process: a tick of
// any association runs every association's timers.
//
// Who holds it:
//  - The worker, for each input it handles (a datagram, an ICE state change, a tick, an
//    operation it runs for another thread). It releases the lock before any user callback runs:
//    callbacks are queued meanwhile (EventQueue) and run after, so they may call back into the
//    stack.
//  - A thread sending on a data channel, for that send; a DataChannel::Batch for its whole life,
//    so that the packets its sends make can share a datagram. The worker and every other sender
//    wait for a batch: keep one short.
//  - A sender that finds the SCTP send buffer full waits on its peer connection's condition
//    variable, which releases the lock meanwhile (a batch first sends the packet it holds). It
//    is woken when SCTP reports room, when the connection's state changes and when a channel
//    closes, and looks again after 100 ms at the latest. On the worker a send never waits (that
//    would stop what frees the room): it fails instead.
//
// Order: io_mutex() is taken before any other lock that is taken while it is held, never after
// one. Taken under it:
//  - a SendQueue's mutex: the data-channel writer receives from its queue inside a batch;
//  - libnice's agent lock: datagrams go out under it;
//  - the logger's mutex: the stack logs under it.
// Nothing that holds one of those may take io_mutex(), and no thread that holds io_mutex() may
// wait for the worker (Runtime::invoke from another thread), which needs it.
#include <mutex>

namespace corvane::rtc {

std::mutex& io_mutex();

}  // namespace corvane::rtc
