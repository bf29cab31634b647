"""An offering WebRTC peer on aiortc, driven by JSON lines.

stdin:  {"id": n, "cmd": "...", ...arguments}   one command per line
stdout: {"id": n, "ok": true, "result": ...} or {"id": n, "ok": false, "error": "..."}
        {"event": "...", ...}                    unsolicited: ready, state, open, close,
                                                 announced, message, error
Messages a test announced with expect_messages are only counted (count_expected); those of a
label given to tally_sequences only leave their sequence numbers in a tally (sequences).
Binary payloads travel base64-encoded. The same protocol is spoken by chromium_peer.js; the
Python wrapper is tests/e2e/harness/peers.py. End of stdin closes the connection and exits.
"""

import argparse
import asyncio
import base64
import json
import logging
import sys
import threading
import time

import aioice.ice
import aiortc.rtcicetransport
from aioice import Connection, TransportPolicy
from aiortc import (RTCConfiguration, RTCIceServer, RTCPeerConnection,
                    RTCSessionDescription)

HIGH_WATER = 1 << 20  # bytes queued in a channel before a burst waits
LOW_WATER = 256 << 10

_out_lock = threading.Lock()


def emit(obj):
    line = json.dumps(obj, separators=(",", ":"))
    with _out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def force_relay_policy():
    # aiortc 1.4.0 has no iceTransportPolicy; its ICE library has, so hand it in at construction.
    class RelayOnlyConnection(Connection):
        def __init__(self, *args, **kwargs):
            kwargs["transport_policy"] = TransportPolicy.RELAY
            super().__init__(*args, **kwargs)

    aiortc.rtcicetransport.Connection = RelayOnlyConnection


def keep_consent():
    # The consent checks still go out; no number of unanswered ones closes the connection.
    aioice.ice.CONSENT_FAILURES = float("inf")


def channel_info(ch):
    return {"label": ch.label, "id": ch.id, "protocol": ch.protocol, "ordered": ch.ordered,
            "maxRetransmits": ch.maxRetransmits}


class Peer:
    def __init__(self, ice_servers):
        servers = [RTCIceServer(urls=s["urls"], username=s.get("username"),
                                credential=s.get("credential")) for s in ice_servers]
        # An explicit (possibly empty) list: without it aiortc adds a public STUN server.
        self.pc = RTCPeerConnection(RTCConfiguration(iceServers=servers))
        self.own = {}
        self.announced = {}
        # label -> [wanted, counted, event]: messages counted here instead of being sent to the
        # test one by one, which for bursts would cost far more than receiving them.
        self.expected = {}
        # label -> {"messages": n, "seen": set of sequence numbers}: messages only tallied here.
        self.tallies = {}
        self.pc.on("connectionstatechange", self._on_state)
        self.pc.on("datachannel", self._on_announced)

    def _on_state(self):
        emit({"event": "state", "state": self.pc.connectionState})

    def _watch(self, ch, label, announced):
        opened = []

        def on_open():
            if not opened:
                emit({"event": "open", "label": label, "id": ch.id})
            opened.append(True)

        def on_close():
            emit({"event": "close", "label": label})

        def on_message(msg):
            tally = self.expected.get(label)
            if tally and tally[1] < tally[0]:
                tally[1] += 1
                tally[3] = time.monotonic()
                if tally[1] == tally[0]:
                    tally[2].set()
                return
            sequences = self.tallies.get(label)
            if sequences is not None:
                sequences["messages"] += 1
                if isinstance(msg, bytes) and len(msg) >= 4:
                    sequences["seen"].add(int.from_bytes(msg[:4], "big"))
                return
            if isinstance(msg, str):
                emit({"event": "message", "label": label, "binary": False, "data": msg,
                      "announced": announced})
            else:
                emit({"event": "message", "label": label, "binary": True,
                      "data": base64.b64encode(msg).decode(), "announced": announced})

        ch.on("open", on_open)
        ch.on("close", on_close)
        ch.on("message", on_message)
        return on_open

    def _on_announced(self, ch):
        self.announced[ch.label] = ch
        emit({"event": "announced", **channel_info(ch)})
        on_open = self._watch(ch, ch.label, True)
        if ch.readyState == "open":
            on_open()

    def channel(self, label):
        ch = self.own.get(label) or self.announced.get(label)
        if ch is None:
            raise KeyError(f"no channel {label!r}")
        return ch

    async def cmd_add_channel(self, label, ordered=True, maxRetransmits=None, protocol=""):
        if label in self.own:
            raise ValueError(f"channel {label!r} already added")
        ch = self.pc.createDataChannel(label, ordered=ordered, maxRetransmits=maxRetransmits,
                                       protocol=protocol)
        self.own[label] = ch
        self._watch(ch, label, False)
        return None

    async def cmd_create_offer(self):
        # setLocalDescription gathers every candidate before it returns: non-trickle.
        await self.pc.setLocalDescription(await self.pc.createOffer())
        d = self.pc.localDescription
        return {"type": d.type, "sdp": d.sdp}

    async def cmd_set_answer(self, type, sdp):
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type=type))
        return None

    async def cmd_send(self, label, binary, data):
        self.channel(label).send(base64.b64decode(data) if binary else data)
        return None

    async def cmd_send_burst(self, label, count, size):
        ch = self.channel(label)
        ch.bufferedAmountLowThreshold = LOW_WATER
        room = asyncio.Event()
        ch.on("bufferedamountlow", room.set)
        sent = 0
        while sent < count:
            if ch.readyState != "open":
                break
            if ch.bufferedAmount > HIGH_WATER:
                room.clear()
                await asyncio.wait_for(room.wait(), 60)
                continue
            ch.send(burst_payload(sent, size))
            sent += 1
            if sent % 64 == 0:
                await asyncio.sleep(0)  # let the SCTP transport drain
        return sent

    async def cmd_expect_messages(self, label, count):
        self.expected[label] = [count, 0, asyncio.Event(), 0.0]  # want, got, all came, last came
        return None

    async def cmd_count_expected(self, label, timeoutMs, stallMs=None):
        """Waits until all have come, for at most timeoutMs, and with stallMs no longer than
        that without a new one."""
        tally = self.expected.get(label)
        if tally is None:
            raise KeyError(f"no messages expected on {label!r}")
        started = time.monotonic()
        while tally[1] < tally[0]:
            until = started + timeoutMs / 1000
            if stallMs:
                until = min(until, max(tally[3], started) + stallMs / 1000)
            if time.monotonic() >= until:
                break
            try:
                await asyncio.wait_for(tally[2].wait(), until - time.monotonic())
            except asyncio.TimeoutError:
                pass
        del self.expected[label]
        return tally[1]

    async def cmd_tally_sequences(self, label):
        self.tallies[label] = {"messages": 0, "seen": set()}
        return None

    async def cmd_sequences(self, label):
        """The tally so far: messages, and the distinct sequence numbers as [first, last] runs."""
        tally = self.tallies.get(label)
        if tally is None:
            raise KeyError(f"no tally on {label!r}")
        runs = []
        for seq in sorted(tally["seen"]):
            if runs and seq == runs[-1][1] + 1:
                runs[-1][1] = seq
            else:
                runs.append([seq, seq])
        return {"messages": tally["messages"], "runs": runs}

    async def cmd_buffered_amount(self, label):
        return self.channel(label).bufferedAmount

    async def cmd_close_channel(self, label):
        self.channel(label).close()
        return None

    async def cmd_ignore_ice_requests(self):
        # The remote's STUN binding requests (its consent checks) go unanswered from now on,
        # as when every reply is lost on a congested path; data still flows.
        connection = self.pc.sctp.transport.transport._connection
        connection.request_received = lambda *args, **kwargs: None
        return None

    async def cmd_churn(self, prefix, count, data, timeoutMs=30000):
        """Opens channels <prefix>0.. one after another; each that opens carries one binary
        message and is closed, and the next is opened once it has closed, so that at most one of
        them is open at a time. A channel the answerer refuses closes without opening. Returns
        the stream ids of those that opened, and how many were refused."""
        payload = base64.b64decode(data)
        opened, refused = [], 0
        for i in range(count):
            ch = self.pc.createDataChannel(f"{prefix}{i}", ordered=False)
            changed = asyncio.Event()
            ch.on("open", changed.set)
            ch.on("close", changed.set)
            await asyncio.wait_for(changed.wait(), timeoutMs / 1000)
            if ch.readyState != "open":
                refused += 1
                continue
            opened.append(ch.id)
            ch.send(payload)
            changed.clear()
            ch.close()
            while ch.readyState != "closed":
                await asyncio.wait_for(changed.wait(), timeoutMs / 1000)
                changed.clear()
        return {"opened": opened, "refused": refused}

    async def cmd_close(self):
        await self.pc.close()
        return self.pc.connectionState


def burst_payload(seq, size):
    head = seq.to_bytes(4, "big")
    return (head + bytes(max(0, size - 4)))[:size]


async def serve(args):
    loop = asyncio.get_running_loop()
    if args.relay_only:
        force_relay_policy()
    if args.keep_consent:
        keep_consent()
    peer = Peer(json.loads(args.ice_servers))
    lines = asyncio.Queue()

    def read_stdin():
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line)
        loop.call_soon_threadsafe(lines.put_nowait, None)

    threading.Thread(target=read_stdin, daemon=True).start()

    async def run(req):
        try:
            handler = getattr(peer, "cmd_" + req["cmd"], None)
            if handler is None:
                raise ValueError(f"unknown command {req['cmd']!r}")
            params = {k: v for k, v in req.items() if k not in ("id", "cmd")}
            emit({"id": req["id"], "ok": True, "result": await handler(**params)})
        except Exception as exc:  # reported to the test, which raises it there
            emit({"id": req.get("id"), "ok": False, "error": f"{type(exc).__name__}: {exc}"})

    emit({"event": "ready", "state": peer.pc.connectionState})
    tasks = set()
    while True:
        line = await lines.get()
        if line is None:
            break
        line = line.strip()
        if not line:
            continue
        req = json.loads(line)
        if req.get("cmd") == "exit":
            break
        # Commands run concurrently, each started in arrival order: sends keep their order.
        task = asyncio.ensure_future(run(req))
        tasks.add(task)
        task.add_done_callback(tasks.discard)
    await peer.pc.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ice-servers", default="[]", help="JSON list of {urls, username, credential}")
    parser.add_argument("--relay-only", action="store_true")
    parser.add_argument("--keep-consent", action="store_true",
                        help="never close because consent checks went unanswered")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
