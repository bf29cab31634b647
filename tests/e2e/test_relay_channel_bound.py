"""A remote peer that opens more data channels than the tool serves at once: the ones past the
bound are refused (their stream reset) with a warning, while the session and the channels it
serves go on. Each served channel costs the tool its own threads, which outlive the channel
until their own rules end them; a closed channel counts until then, so a peer that opens and
closes channels without end cannot exhaust the host either."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import re
import time
import unittest

from harness import AiortcPeer, UdpService, console_handshake, start_corvane, write_config
from harness.proc import process_resources

BOUND = 64  # the stack's default, which the tool keeps
LABELS = [f"c{i}" for i in range(BOUND + 2)]
SERVED = re.compile(r"INFO\s+rtc\] remote data channel (\S+) on stream (\d+)")
REFUSED = re.compile(r"WARN\s+rtc\] refusing data channel (\S+) on stream (\d+)")
CYCLES = 3 * BOUND  # open, send, close: far more channels than the bound, one at a time
# What BOUND channels may cost: a handful of threads and descriptors each, and the fixed rest.
MAX_THREADS = 8 * BOUND
MAX_DESCRIPTORS = 8 * BOUND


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
                while len(REFUSED.findall(tool.stderr_text())) < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                refused = [label for label, _ in REFUSED.findall(tool.stderr_text())]
                self.assertEqual(len(refused), 2, tool.stderr_text())
                for label in refused:
                    peer.wait_channel_closed(label, 30)
                served = [label for label in LABELS if label not in refused]
                for label in served:
                    peer.wait_channel_open(label, 30)

                peer.send(served[0], b"still relayed")
                self.assertEqual(service.recv(10), b"still relayed")
                self.assertIsNone(tool.returncode, "the session goes on")

    def test_closed_channels_count_while_their_threads_run(self):
        with UdpService(ADDRESS) as service, AiortcPeer() as peer:
            # Idle threads stay far longer than the test: every closed channel's threads run on.
            config = write_config(Type="UDP", WebRTCMode="Accept", Address=ADDRESS,
                                  Port=str(service.port), ICEServers=[], TimeoutCountMax=900)
            with start_corvane(config) as tool:
                peer.add_channel("udp", ordered=False)
                console_handshake(peer, tool)
                peer.wait_state("connected", 30)
                peer.wait_channel_open("udp", 30)

                peer.churn("churn", CYCLES, b"once")
                tool.wait_stderr(rf"data channel churn{CYCLES - 1} on stream", 30)  # its fate logged
                stderr = tool.stderr_text()
                served = [m for m in SERVED.findall(stderr) if m[0].startswith("churn")]
                refused = REFUSED.findall(stderr)
                # "udp" and the closed channels fill the bound; every open past it is refused.
                self.assertEqual(len(served), BOUND - 1, stderr[-3000:])
                self.assertEqual(len(refused), CYCLES - len(served))
                # aiortc opens each channel on the stream the one before it freed: a reused
                # stream opens, or past the bound is refused, never ignored.
                self.assertEqual(len({stream for _, stream in served + refused}), 1)
                threads, descriptors, _ = process_resources(tool.pid)
                self.assertLess(threads, MAX_THREADS)
                self.assertLess(descriptors, MAX_DESCRIPTORS)
                service.drain()
                peer.send("udp", b"still relayed")
                self.assertEqual(service.recv(10), b"still relayed")
                self.assertIsNone(tool.returncode, "the session goes on")


if __name__ == "__main__":
    unittest.main(verbosity=2)
