"""Proves the end-to-end harness against a known-good answerer (aiortc), without the tool.

If these pass and a test of the tool fails, the fault is in the tool, not in the peers,
the namespace or the TURN server.
"""

import os
import sys
import time
import unittest

from harness import enter_private_netns

ADDRESS = enter_private_netns()

from harness import (AiortcPeer, ChromiumPeer, TurnServer, UdpEcho,  # noqa: E402
                     console_handshake, decode_description, reference_answerer, write_config)
from harness.proc import descendants  # noqa: E402

# Payloads that have broken data-channel code paths: binary with zero bytes, text with
# multi-byte characters, one full datagram of the tool's buffer size, a message spread over
# several SCTP chunks.
PAYLOADS = [
    b"\x00\x01\x02\xff",
    b"",
    "",
    "text ÿ €",
    bytes(range(256)) * 8,          # 2048 bytes
    os.urandom(60000),
]


def candidates(sdp):
    return [line for line in sdp.splitlines() if line.startswith("a=candidate:")]


class PeerCase:
    """Shared checks, run once per offering peer kind."""

    peer_class = None
    peer_args = {}

    def connect(self, peer, answerer, channel="udp", **channel_opts):
        peer.add_channel(channel, **channel_opts)
        console_handshake(peer, answerer)
        peer.wait_state("connected", 30)
        peer.wait_channel_open(channel, 30)

    def test_connects_and_echoes_both_ways(self):
        with self.peer_class(**self.peer_args) as peer, reference_answerer() as answerer:
            self.connect(peer, answerer, ordered=True)
            # The answerer's own channel arrives as announced, with its options intact.
            data = peer.wait_announced("data", 30)
            self.assertEqual((data["protocol"], data["ordered"]), ("raw", False))
            peer.wait_channel_open("data", 30)
            for payload in PAYLOADS:
                peer.send("udp", payload)
            for payload in PAYLOADS:
                got = peer.recv("udp", 15)
                self.assertEqual(type(got), type(payload))
                self.assertEqual(got, payload)
            # A graceful close reaches the answerer at once (no waiting for consent to run out).
            peer.close()
            self.assertEqual(peer.state, "closed")
            answerer.wait_stderr(r"^answerer: closed udp$", 10)

    def test_unordered_channels_and_bursts(self):
        with self.peer_class(**self.peer_args) as peer, reference_answerer() as answerer:
            peer.add_channel("lossy", ordered=False, max_retransmits=0, protocol="p")
            self.connect(peer, answerer, ordered=False)
            peer.wait_channel_open("lossy", 30)
            peer.send("lossy", b"one")
            self.assertEqual(peer.recv("lossy", 15), b"one")
            # A reliable unordered channel may reorder but never lose: the whole burst comes back.
            peer.expect_messages("udp", 3000)
            self.assertEqual(peer.send_burst("udp", 3000, 1000), 3000)
            self.assertEqual(peer.recv_count("udp", 3000, 60), 3000)
            # A count that cannot be reached ends once nothing new came for `stall`.
            peer.expect_messages("udp", 5)
            peer.send_burst("udp", 3, 100)
            started = time.monotonic()
            self.assertEqual(peer.recv_count("udp", 5, timeout=60, stall=1), 3)
            self.assertLess(time.monotonic() - started, 30)

    def test_sequence_tally_keeps_each_number_once(self):
        with self.peer_class(**self.peer_args) as peer, reference_answerer() as answerer:
            self.connect(peer, answerer, ordered=True)
            peer.tally_sequences("udp")
            # The answerer echoes: the second burst brings numbers already seen; a message too
            # short for a number is only counted.
            self.assertEqual(peer.send_burst("udp", 500, 100), 500)
            self.assertEqual(peer.send_burst("udp", 200, 100), 200)
            peer.send("udp", b"x")
            deadline = time.monotonic() + 60
            while peer.sequences("udp").messages < 701 and time.monotonic() < deadline:
                time.sleep(0.1)
            tally = peer.sequences("udp")
            self.assertEqual((tally.messages, tally.runs, len(tally)), (701, [(0, 499)], 500))
            self.assertEqual(tally.count_in(100, 200), 100)
            self.assertEqual(tally.count_in(450, 600), 50)
            self.assertEqual([n in tally for n in (0, 499, 500)], [True, True, False])
            self.assertEqual(peer.pending("udp"), 0)

    def test_relay_only_connection_through_turn(self):
        with TurnServer(user="alice", password="s3cret") as turn, \
                self.peer_class(ice_servers=[turn.ice_server()], relay_only=True) as peer, \
                reference_answerer() as answerer:
            peer.add_channel("udp")
            offer = peer.create_offer()
            cands = candidates(decode_description(offer)[1])
            self.assertTrue(cands)
            self.assertTrue(all("typ relay" in c for c in cands), cands)
            answerer.write_line(offer)
            peer.set_answer(answerer.read_line(60))
            peer.wait_state("connected", 30)
            peer.wait_channel_open("udp", 30)
            peer.send("udp", b"via relay")
            self.assertEqual(peer.recv("udp", 15), b"via relay")

    def test_kill_removes_the_whole_process_tree(self):
        peer = self.peer_class(**self.peer_args)
        try:
            pid = peer.pid
            self.assertTrue(os.path.exists(f"/proc/{pid}"))
            peer.kill()
            self.assertEqual(descendants(pid), [])
            self.assertFalse(os.path.exists(f"/proc/{pid}"))
            with self.assertRaises(Exception):
                peer.add_channel("late")
        finally:
            peer.shutdown()


class AiortcPeerTest(PeerCase, unittest.TestCase):
    peer_class = AiortcPeer

    def test_offer_has_a_host_candidate_on_the_test_address(self):
        with AiortcPeer() as peer:
            peer.add_channel("udp")
            _, sdp = decode_description(peer.create_offer())
            self.assertTrue(any(ADDRESS in c and "typ host" in c for c in candidates(sdp)), sdp)


class ChromiumPeerTest(PeerCase, unittest.TestCase):
    peer_class = ChromiumPeer

    def test_offer_hides_host_addresses_behind_mdns(self):
        # Chromium's default: the answerer only ever sees <uuid>.local host candidates.
        with ChromiumPeer() as peer:
            peer.add_channel("udp")
            _, sdp = decode_description(peer.create_offer())
            hosts = [c for c in candidates(sdp) if "typ host" in c]
            self.assertTrue(hosts, sdp)
            self.assertTrue(all(".local " in c for c in hosts), sdp)
            self.assertNotIn(ADDRESS, sdp)


class HelpersTest(unittest.TestCase):
    def test_namespace_is_private(self):
        outer = os.environ.get("CORVANE_E2E_OUTER_NETNS")
        self.assertNotEqual(str(os.stat("/proc/self/ns/net").st_ino), outer)
        with open("/proc/self/net/dev") as f:  # /sys would show the host's view
            interfaces = sorted(line.split(":")[0].strip() for line in f.readlines()[2:])
        self.assertEqual(interfaces, ["ctest0", "ctest1", "lo"])

    def test_udp_echo_and_config_file(self):
        import socket
        import tomllib
        with UdpEcho(ADDRESS) as echo, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(5)
            s.sendto(b"ping", echo.address)
            self.assertEqual(s.recvfrom(100)[0], b"ping")
            self.assertEqual(echo.peer, (ADDRESS, s.getsockname()[1]))
            echo.send(b"pong")
            self.assertEqual(s.recvfrom(100)[0], b"pong")
        path = write_config(Type="UDP", WebRTCMode="Accept", Port="9", Ordered=None,
                            ICEServers=[{"URLs": ["turn:x"], "Username": "u", "Credential": 'q"\\'}])
        with open(path, "rb") as f:
            self.assertEqual(tomllib.load(f), {
                "Type": "UDP", "WebRTCMode": "Accept", "Port": "9",
                "ICEServers": [{"URLs": ["turn:x"], "Username": "u", "Credential": 'q"\\'}]})


if __name__ == "__main__":
    unittest.main(verbosity=2)
