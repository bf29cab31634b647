"""A remote peer that opens more data channels than the tool serves at once: the ones past the
bound are refused (their stream reset) with a warning, while the session and the channels it
serves go on. Each served channel costs the tool its own threads; the bound keeps a peer from
exhausting them."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import re
import time
import unittest

from harness import AiortcPeer, UdpService, console_handshake, start_corvane, write_config

BOUND = 64  # the stack's default, which the tool keeps
LABELS = [f"c{i}" for i in range(BOUND + 2)]
REFUSAL = re.compile(r"WARN\s+rtc\] refusing data channel (c\d+) on stream \d+")


class RemoteChannelBound(unittest.TestCase):
    def test_channels_past_the_bound_are_refused_and_the_rest_served(self):
        with UdpService(ADDRESS) as service, AiortcPeer() as peer:
            config = write_config(Type="UDP", WebRTCMode="Accept", Address=ADDRESS,
                                  Port=str(service.port), ICEServers=[], TimeoutCountMax=30)
            with start_corvane(config) as tool:
                for label in LABELS:
                    peer.add_channel(label, ordered=False)
                console_handshake(peer, tool)
                peer.wait_state("connected", 30)

                deadline = time.monotonic() + 30
                while len(REFUSAL.findall(tool.stderr_text())) < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                refused = REFUSAL.findall(tool.stderr_text())
                self.assertEqual(len(refused), 2, tool.stderr_text())
                for label in refused:
                    peer.wait_channel_closed(label, 30)
                served = [label for label in LABELS if label not in refused]
                for label in served:
                    peer.wait_channel_open(label, 30)

                peer.send(served[0], b"still relayed")
                self.assertEqual(service.recv(10), b"still relayed")
                self.assertIsNone(tool.returncode, "the session goes on")


if __name__ == "__main__":
    unittest.main(verbosity=2)
