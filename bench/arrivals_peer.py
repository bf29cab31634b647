"""The harness's aiortc offering peer (tests/peers/aiortc_peer.py), plus a cheap record of when
each binary message arrives, for a peer that has little CPU to spare.

Extra commands on the same JSON-lines protocol:
  {"cmd": "record", "label": L}   from now on binary messages on L are only time-stamped (their
                                   first 12 bytes kept: sequence number and send time), no event
  {"cmd": "recorded", "label": L} how many have been time-stamped so far
  {"cmd": "arrivals", "label": L, "path": P}
                                   stops that, writes one record per message to the file P:
                                   arrival (float64, CLOCK_MONOTONIC s), sequence (uint32), send
                                   time (int64 ns), little-endian; returns how many. A file, not
                                   the control pipe: megabytes there would hold up the event loop
                                   (and the peer's answers to the relay) while the reader reads.
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "peers"))

import aiortc_peer  # noqa: E402

RECORD = struct.Struct("<dIq")


class RecordingPeer(aiortc_peer.Peer):
    def __init__(self, ice_servers):
        self.recording = {}  # label -> [(arrival, first 12 bytes)]
        super().__init__(ice_servers)

    def _watch(self, ch, label, announced):
        on_open = super()._watch(ch, label, announced)
        plain = ch.listeners("message")[-1]
        ch.remove_listener("message", plain)
        now = time.monotonic

        def on_message(msg):
            record = self.recording.get(label)
            if record is not None and not isinstance(msg, str):
                record.append((now(), msg[:12]))
            else:
                plain(msg)

        ch.on("message", on_message)
        return on_open

    async def cmd_record(self, label):
        self.recording[label] = []
        return None

    async def cmd_recorded(self, label):
        return len(self.recording.get(label, ()))

    async def cmd_arrivals(self, label, path):
        record = self.recording.pop(label, [])
        out = bytearray()
        for at, head in record:
            head = head.ljust(12, b"\0")
            out += RECORD.pack(at, int.from_bytes(head[:4], "big"),
                               int.from_bytes(head[4:12], "little", signed=True))
        with open(path, "wb") as f:
            f.write(out)
        return len(record)


aiortc_peer.Peer = RecordingPeer

if __name__ == "__main__":
    aiortc_peer.main()
