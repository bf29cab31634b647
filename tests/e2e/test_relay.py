"""The whole relay: the real binary, a real remote peer and a UDP service, all on loopback."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import re
import time
import unittest

from harness import (AiortcPeer, ChromiumPeer, UdpEcho, UdpService, console_handshake,
                     start_corvane, write_config)

SIZES = (0, 1, 1200, 2040)


def relay_config(port, **extra):
    keys = dict(Type="UDP", WebRTCMode="Accept", Address=ADDRESS, Port=str(port), ICEServers=[])
    keys.update(extra)
    return write_config(**keys)


class RelayBothWays:
    """Run once per remote peer kind (see the subclasses)."""

    Peer = None

    def connect(self, peer, tool, *labels):
        for label in labels or ("udp",):
            peer.add_channel(label, ordered=False)
        console_handshake(peer, tool)
        peer.wait_state("connected", 30)
        for label in labels or ("udp",):
            peer.wait_channel_open(label, 30)

    def test_datagrams_cross_both_ways_intact_and_twice_towards_the_peer(self):
        with UdpService(ADDRESS) as service, self.Peer() as peer:
            with start_corvane(relay_config(service.port, TimeoutCountMax=30)) as tool:
                self.connect(peer, tool)
                # Peer -> UDP: one datagram per message, content intact.
                for size in SIZES:
                    payload = bytes((size + i) % 256 for i in range(size))
                    peer.send("udp", payload)
                    self.assertEqual(service.recv(10), payload, f"{size} bytes towards UDP")
                # UDP -> peer: each datagram arrives twice on the peer's channel.
                for size in SIZES:
                    payload = bytes((3 * i + size) % 256 for i in range(size))
                    service.send(payload)
                    self.assertEqual(peer.recv("udp", 10), payload, f"{size} bytes, first copy")
                    self.assertEqual(peer.recv("udp", 10), payload, f"{size} bytes, second copy")
                tool.wait_stderr(r"New DataChannel udp \d+", 5)
                tool.wait_stderr(r"Data channel 'udp'-'\d+' open\.", 5)

    def test_remote_closing_its_peer_connection_ends_the_tool(self):
        with UdpEcho(ADDRESS) as echo, self.Peer() as peer:
            with start_corvane(relay_config(echo.port, TimeoutCountMax=30)) as tool:
                self.connect(peer, tool)
                peer.send("udp", b"hello")
                self.assertEqual(peer.recv("udp", 10), b"hello")
                peer.close()
                self.assertEqual(tool.wait(10), 0)
                log = tool.stderr_text()
                self.assertRegex(log, r"Peer Connection State has changed: (disconnected|failed)")
                self.assertRegex(log, r"Peer Connection has (disconnected|gone to failed exiting)")
                self.assertEqual(log.count("[runtime initial] + [WRTC -> UDP SQ] Closing!"), 1)

    def test_silence_ends_the_tool_after_four_seconds(self):
        with UdpService(ADDRESS) as service, self.Peer() as peer:
            with start_corvane(relay_config(service.port)) as tool:
                self.connect(peer, tool)
                opened = time.monotonic()
                self.assertEqual(tool.wait(20), 0)
                # Four one-second waits; the peer learns of the open channel a little after the
                # tool's threads start, so allow for that lag.
                self.assertGreaterEqual(time.monotonic() - opened, 3.0)
                log = tool.stderr_text()
                self.assertRegex(log, r"Quitting due to inactivity\.\.\. \(No (datagram|data channel message) has been received\.\)")
                self.assertIn("Closing!", log)

    def test_a_second_channel_gets_its_own_threads(self):
        with UdpService(ADDRESS) as service, self.Peer() as peer:
            with start_corvane(relay_config(service.port, TimeoutCountMax=30)) as tool:
                self.connect(peer, tool, "first", "second")
                tool.wait_stderr(r"Data channel 'second'-'\d+' open\.", 10)
                tool.wait_stderr(r"Data channel 'first'-'\d+' open\.", 10)
                peer.send("first", b"one")
                self.assertEqual(service.recv(10), b"one")
                peer.send("second", b"two")
                self.assertEqual(service.recv(10), b"two")
                # The two readers share the one local socket: a datagram reaches one of them.
                service.send(b"back")
                deadline = time.monotonic() + 10
                while peer.pending("first") + peer.pending("second") < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(peer.pending("first") + peer.pending("second"), 2)
                self.assertEqual(len(re.findall(r"Spawning: UDP SQ -> UDP", tool.stderr_text())), 2)


class RelayWithAiortc(RelayBothWays, unittest.TestCase):
    Peer = AiortcPeer


class RelayWithChromium(RelayBothWays, unittest.TestCase):
    Peer = ChromiumPeer


if __name__ == "__main__":
    unittest.main(verbosity=2)
