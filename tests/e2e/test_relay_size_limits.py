"""Sizes a remote peer or the UDP service can send that the relay cannot carry: a message no UDP
datagram can hold, and datagrams longer than the relay's buffer. Each is dropped with a warning
and forwarding goes on; a flood of them writes a count, not a line per drop."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import re
import time
import unittest

from harness import AiortcPeer, UdpService, console_handshake, start_corvane, write_config

MAX_UDP_PAYLOAD = 65507  # IPv4: 65535 less the IP and UDP headers
MTU = 2040
TOO_LONG = re.compile(r"WARN\s+corvane\] Dropping a data channel message of (\d+) bytes: "
                      r"a UDP datagram carries at most 65507\.")
MORE_TOO_LONG = re.compile(r"WARN\s+corvane\] Dropped (\d+) more data channel messages too long "
                           r"for a UDP datagram\.")
OVERSIZED = re.compile(r"WARN\s+corvane\] Unable to read or save to the buffer: Message too long "
                       r"\(os error 90\)$", re.M)
MORE_OVERSIZED = re.compile(r"WARN\s+corvane\] Dropped (\d+) more datagrams too long for the buffer\.")
FLOOD = 2000


def reported(stderr):
    """Messages the tool reported dropping: one per first line of a run, plus the counts."""
    return len(TOO_LONG.findall(stderr)) + sum(int(n) for n in MORE_TOO_LONG.findall(stderr))


class SizeLimits(unittest.TestCase):
    def session(self, service, peer, ordered):
        config = write_config(Type="UDP", WebRTCMode="Accept", Address=ADDRESS,
                              Port=str(service.port), ICEServers=[], TimeoutCountMax=30)
        tool = start_corvane(config)
        peer.add_channel("udp", ordered=ordered)
        console_handshake(peer, tool)
        peer.wait_state("connected", 30)
        peer.wait_channel_open("udp", 30)
        return tool

    def test_a_message_no_datagram_carries_is_dropped_and_forwarding_goes_on(self):
        # (size, relayed): the largest datagram, one byte more, the default message size most
        # peers assume, and the most the stack takes in.
        cases = [(MAX_UDP_PAYLOAD, True), (MAX_UDP_PAYLOAD + 1, False), (65536, False),
                 (262144, False)]
        with UdpService(ADDRESS) as service, AiortcPeer() as peer:
            with self.session(service, peer, ordered=True) as tool:  # markers after their message
                self.assertIn(f"a=max-message-size:{MAX_UDP_PAYLOAD}", peer.answer_sdp,
                              "the peer is told the limit before it sends")
                for index, (size, relayed) in enumerate(cases):
                    peer.send("udp", bytes([index]) * size)
                    peer.send("udp", f"after {size}".encode())
                    if relayed:
                        self.assertEqual(service.recv(10), bytes([index]) * size)
                    self.assertEqual(service.recv(10), f"after {size}".encode())
                    self.assertIsNone(tool.returncode, f"the session goes on after {size} bytes")

                dropped = [size for size, relayed in cases if not relayed]
                first = tool.wait_stderr(TOO_LONG, 10)
                self.assertEqual(int(first.group(1)), dropped[0])
                # The rest of the run comes as counts, at most one a second.
                deadline = time.monotonic() + 30
                while reported(tool.stderr_text()) < len(dropped) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertEqual(reported(tool.stderr_text()), len(dropped), tool.stderr_text()[-3000:])
                self.assertNotIn("OtherSocket: Unable to write data.", tool.stderr_text())

    def test_a_flood_of_oversized_datagrams_writes_a_count_not_a_line_each(self):
        with UdpService(ADDRESS) as service, AiortcPeer() as peer:
            with self.session(service, peer, ordered=False) as tool:
                peer.send("udp", b"hello")
                self.assertEqual(service.recv(10), b"hello")
                # Paced, so that the tool's socket buffer is not what drops them.
                service.send_burst(FLOOD, MTU + 1, pause_every=20, pause=0.005)
                service.send(b"after the flood")
                self.assertEqual(peer.recv("udp", 30), b"after the flood")

                more = tool.wait_stderr(MORE_OVERSIZED, 30)
                stderr = tool.stderr_text()
                first_lines = len(OVERSIZED.findall(stderr))
                summaries = [int(count) for count in MORE_OVERSIZED.findall(stderr)]
                self.assertGreaterEqual(first_lines, 1)
                self.assertLess(first_lines + len(summaries), FLOOD // 10, stderr[-3000:])
                self.assertLessEqual(first_lines + sum(summaries), FLOOD)
                self.assertGreater(first_lines + sum(summaries), FLOOD // 2,
                                   "the count covers the flood")
                self.assertIsNotNone(more)
                self.assertIsNone(tool.returncode)


if __name__ == "__main__":
    unittest.main(verbosity=2)
