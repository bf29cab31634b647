"""Every packet toward the tool is lost for a few seconds while it relays a steady stream toward
the remote peer on a reliable ordered channel. Its data is still in flight when the path goes
dark, so its retransmissions back off; once the path is whole again the session must go on
without a break: the tool keeps running, reports no lost connection, and what the UDP service
sends after the outage reaches the peer."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import re
import threading
import time
import unittest

from harness import AiortcPeer, ChromiumPeer, UdpService, console_handshake, start_corvane, write_config
from harness.loss import InboundLoss, candidate_ports

SIZE = 1200
RATE = 1000                 # datagrams per second from the UDP service
BEFORE_S = 5.0              # steady relaying before the outage
OUTAGE_S = 3.5              # shorter than the tool's 5 s of silence before it gives the peer up
AFTER_S = 3.0               # relaying on after it, past 5 s from the outage's start
PROBES = 5
PROBE_BASE = 0x80000000     # probe sequence numbers, apart from the stream's
SESSION_LOST = re.compile(r"peer connection (disconnected|failed|closed)"
                          r"|Peer Connection State has changed: (disconnected|failed|closed)"
                          r"|Peer Connection has|DC closed\.|Closing!")


def datagram(seq):
    return seq.to_bytes(4, "big") + bytes(SIZE - 4)


class PacedStream:
    """Sends sequence-numbered datagrams from the service to the tool at RATE until stopped;
    `next_seq` is the number the next one will carry."""

    def __init__(self, service, target):
        self.service, self.target = service, target
        self.next_seq = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        started = time.monotonic()
        while not self._stop.is_set():
            ahead = started + self.next_seq / RATE - time.monotonic()
            if ahead > 0.002:
                time.sleep(ahead)
                continue
            self.service.send(datagram(self.next_seq), to=self.target)
            self.next_seq += 1

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=10)
        return self.next_seq


def wait_quiet(peer, label, quiet_s, timeout):
    """Waits until no message came on `label` for quiet_s (at most `timeout`); returns the tally."""
    deadline = time.monotonic() + timeout
    tally = peer.sequences(label)
    last_change = time.monotonic()
    while time.monotonic() - last_change < quiet_s and time.monotonic() < deadline:
        time.sleep(0.1)
        now = peer.sequences(label)
        if now.messages != tally.messages:
            tally, last_change = now, time.monotonic()
    return tally


def wait_for_all(peer, label, wanted, timeout):
    """Waits until every number in `wanted` came on `label` (at most `timeout`); returns the tally."""
    deadline = time.monotonic() + timeout
    while True:
        tally = peer.sequences(label)
        if all(seq in tally for seq in wanted) or time.monotonic() >= deadline:
            return tally
        time.sleep(0.1)


class OutageTowardsTheTool:
    """Run once per remote peer kind (see the subclasses)."""

    Peer = None

    def assert_session_goes_on(self, tool, what):
        lines = tool.stderr_lines()
        lost = [line for line in lines if SESSION_LOST.search(line)]
        if tool.returncode is not None or lost:
            self.fail(f"{what}: the session ended (exit status {tool.returncode}):\n"
                      + "\n".join(lost[:6] or lines[-12:]))

    def test_a_short_outage_with_data_in_flight_keeps_the_session(self):
        with UdpService(ADDRESS) as service, self.Peer() as peer:
            # The reader and writer count idle seconds: far beyond the test.
            config = write_config(Type="UDP", WebRTCMode="Accept", Address=ADDRESS,
                                  Port=str(service.port), ICEServers=[], TimeoutCountMax=600)
            with start_corvane(config) as tool:
                peer.add_channel("relay", ordered=True)
                console_handshake(peer, tool)
                peer.wait_state("connected", 30)
                peer.wait_channel_open("relay", 30)
                # The service learns the tool's socket from its first datagram.
                peer.send("relay", b"hello")
                self.assertEqual(service.recv(10), b"hello")
                tool_socket = service.peer

                # Thousands of messages a second: the peer only tallies their sequence numbers.
                peer.tally_sequences("relay")
                # Timed by the kernel: the outage lasts OUTAGE_S however slowly nft runs.
                outage = InboundLoss(candidate_ports(peer.answer_sdp), 1000, seconds=OUTAGE_S)
                stream = PacedStream(service, tool_socket)
                try:
                    time.sleep(BEFORE_S)
                    outage_began = stream.next_seq
                    with outage:
                        time.sleep(OUTAGE_S)
                    resumed = stream.next_seq
                    time.sleep(AFTER_S)
                finally:
                    ended = stream.stop()
                tally = wait_quiet(peer, "relay", 1.5, timeout=30)
                print(f"     {peer.kind}: {outage.dropped()} packets dropped in the outage; of the "
                      f"datagrams relayed before it {tally.count_in(0, outage_began)}/{outage_began} "
                      f"arrived, after it {tally.count_in(resumed, ended)}/{ended - resumed}; peer "
                      f"states {peer.state_history}", flush=True)
                self.assertGreater(outage.dropped(), 0, "the outage dropped nothing")
                self.assert_session_goes_on(tool, "after the outage")
                self.assertNotIn(peer.state, ("failed", "closed"))

                # Not all of the stream after the outage comes: new data waits for the
                # backed-off retransmission timer (up to its cap), and meanwhile the tool's queue
                # is full and drops. Single datagrams once the stream is through must each come.
                probes = [PROBE_BASE + i for i in range(PROBES)]
                for seq in probes:
                    service.send(datagram(seq), to=tool_socket)
                    time.sleep(0.05)
                tally = wait_for_all(peer, "relay", probes, timeout=20)
                self.assertEqual([seq for seq in probes if seq not in tally], [],
                                 "probes after the outage went missing")
                self.assert_session_goes_on(tool, "after the probes")


class OutageWithAiortc(OutageTowardsTheTool, unittest.TestCase):
    Peer = AiortcPeer


class OutageWithChromium(OutageTowardsTheTool, unittest.TestCase):
    Peer = ChromiumPeer


if __name__ == "__main__":
    unittest.main(verbosity=2)
