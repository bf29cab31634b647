"""A browser closes channels one after another while fragmented messages cross a lossy unordered
channel, with packets toward the tool lost on the way. A stream reset that arrives while pieces
are still missing must not end the session, each close must complete, and every datagram the
UDP service receives must be one that was sent, whole and once."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import random
import struct
import threading
import time
import unittest
import zlib

from harness import ChromiumPeer, UdpService, console_handshake, start_corvane, write_config
from harness.loss import InboundLoss, candidate_ports

CLOSED = [f"closed{i}" for i in range(5)]
CLOSE_EVERY_S = 1.5
LOSS_PER_MILLE = 20
RATE = 3000                    # messages per second, at most; loss makes the sender slow down
SENDING_S = len(CLOSED) * CLOSE_EVERY_S + 2.0   # outlasts the closes
COUNT = int(RATE * SENDING_S)
PROBE = b"after the closes"
ABORT = "SCTP association lost or aborted"


def message_sizes(count):
    """Mostly 1200 to 16384 bytes (several chunks each), one in five below 1200."""
    rng = random.Random(17)
    return [rng.randint(12, 1199) if rng.random() < 0.2 else rng.randint(1200, 16384)
            for _ in range(count)]


class TaggedCheck:
    """Takes every datagram off the service and checks it against the page's tagged messages
    (id, length, CRC-32 of the rest): counts whole ones, keeps the first faults."""

    def __init__(self, service, sizes):
        self.service, self.sizes = service, sizes
        self.seen, self.faults = set(), []
        self.last_arrival = time.monotonic()
        self.probe = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                data = self.service.recv(0.2)
            except TimeoutError:
                continue
            self.last_arrival = time.monotonic()
            if data == PROBE:
                self.probe.set()
                continue
            fault = self._fault(data)
            if fault and len(self.faults) < 10:
                self.faults.append(fault)

    def _fault(self, data):
        if len(data) < 12:
            return f"{len(data)}-byte datagram"
        tag, length, crc = struct.unpack_from(">III", data)
        if tag >= len(self.sizes) or length != len(data) or length != self.sizes[tag]:
            return f"message {tag}: {len(data)} bytes, header says {length}"
        if zlib.crc32(data[12:]) != crc:
            return f"message {tag}: content altered"
        if tag in self.seen:
            return f"message {tag} twice"
        self.seen.add(tag)
        return None

    def wait_quiet(self, quiet_s, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() - self.last_arrival < quiet_s and time.monotonic() < deadline:
            time.sleep(0.1)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=10)


class ChannelClosesUnderLoss(unittest.TestCase):
    def assert_session_goes_on(self, tool):
        lines = tool.stderr_lines()
        if tool.returncode is not None or any(ABORT in line for line in lines):
            self.fail(f"the session ended (exit status {tool.returncode}):\n" + "\n".join(lines[-12:]))

    def test_closes_under_loss_keep_the_session_and_every_datagram_whole_and_once(self):
        sizes = message_sizes(COUNT)
        with UdpService(ADDRESS, rcvbuf=16 << 20) as service, ChromiumPeer() as peer:
            # The closed channels' writers count idle seconds from their open: far beyond the test.
            config = write_config(Type="UDP", WebRTCMode="Accept", Address=ADDRESS,
                                  Port=str(service.port), ICEServers=[], TimeoutCountMax=600)
            with start_corvane(config) as tool:
                peer.add_channel("lossy", ordered=False, max_retransmits=0)
                for label in CLOSED:
                    peer.add_channel(label, ordered=False)
                console_handshake(peer, tool)
                peer.wait_state("connected", 30)
                for label in ["lossy", *CLOSED]:
                    peer.wait_channel_open(label, 30)

                check = TaggedCheck(service, sizes)
                loss = InboundLoss(candidate_ports(peer.answer_sdp), LOSS_PER_MILLE)
                with loss:
                    sent, started = [], time.monotonic()
                    sender = threading.Thread(target=lambda: sent.append(peer.send_tagged(
                        "lossy", sizes, RATE, max_s=SENDING_S)), daemon=True)
                    sender.start()
                    for label in CLOSED:
                        time.sleep(CLOSE_EVERY_S)
                        peer.close_channel(label)
                    sender.join(timeout=SENDING_S + 120)
                    sending_s = time.monotonic() - started
                    dropped = loss.dropped()
                    self.assert_session_goes_on(tool)
                    for label in CLOSED:
                        peer.wait_channel_closed(label, 30)

                # The tool still relays, and saw every close.
                check.wait_quiet(2.0, timeout=60)
                peer.send("lossy", PROBE)
                self.assertTrue(check.probe.wait(10), "nothing relayed after the closes")
                check.stop()
                self.assertEqual(tool.stderr_text().count("DC closed."), len(CLOSED))

                self.assertEqual(len(sent), 1, "the page's sending did not end")
                self.assertGreater(dropped, 0, "the loss took nothing")
                self.assertEqual(check.faults, [])
                print(f"     {len(check.seen)} of {sent[0]} messages arrived whole, {dropped} packets "
                      f"dropped on the way, sent in {sending_s:.1f} s", flush=True)
                self.assertGreater(len(check.seen), sent[0] // 4)
                self.assert_session_goes_on(tool)


if __name__ == "__main__":
    unittest.main(verbosity=2)
