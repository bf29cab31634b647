"""The WebSocket route: a signed offer from the endpoint, a signed answer back to it."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import asyncio
import base64
import hashlib
import hmac
import json
import queue
import threading
import time
import unittest

import websockets

from harness import AiortcPeer, UdpService, start_corvane, write_config

PSK = "pre-shared key ✓"


def signed(payload, psk=PSK):
    inner = json.dumps({"Timestamp": str(time.time_ns() // 1000), "Message": payload},
                       separators=(",", ":"))
    mac = hmac.new(psk.encode(), inner.encode(), hashlib.sha256).hexdigest()
    return json.dumps({"MessageWithTime": inner, "MAC": mac}, separators=(",", ":"))


def opened(text, psk=PSK, tolerance_us=30_000_000):
    """The payload of a signed message, after checking its tag and its age."""
    envelope = json.loads(text)
    inner = envelope["MessageWithTime"]
    expected = hmac.new(psk.encode(), inner.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, envelope["MAC"]):
        raise ValueError("bad MAC")
    timed = json.loads(inner)
    if abs(int(timed["Timestamp"]) - time.time_ns() // 1000) >= tolerance_us:
        raise ValueError("stale")
    return timed["Message"]


class SignallingEndpoint:
    """One URL for both connections: the first gets the offer, the second brings the answer."""

    def __init__(self, offer_text):
        self.offer_text = offer_text
        self.answers = queue.Queue()
        self.authorizations = []
        self.connections = 0
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(10):
            raise RuntimeError("signalling endpoint did not start")

    def _run(self):
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)

        async def start():
            self.server = await websockets.serve(self._handle, ADDRESS, 0)
            self.port = self.server.sockets[0].getsockname()[1]

        self.loop.run_until_complete(start())
        self._ready.set()
        self.loop.run_forever()

    async def _handle(self, ws, _path):
        self.connections += 1
        self.authorizations.append(ws.request_headers.get("Authorization"))
        if self.connections == 1:
            await ws.send(self.offer_text)
            await asyncio.wait_for(ws.wait_closed(), 30)
        else:
            self.answers.put(await asyncio.wait_for(ws.recv(), 60))

    @property
    def url(self):
        return f"ws://{ADDRESS}:{self.port}/signal"

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self._thread.join(5)


class WebSocketRoute(unittest.TestCase):
    def config(self, endpoint, port, **extra):
        keys = dict(Type="UDP", WebRTCMode="Accept", Address=ADDRESS, Port=str(port),
                    ICEServers=[], Publish=True, PublishType="ws", PublishEndpoint=endpoint.url,
                    PublishAuthUser="relay", PublishAuthPass="secret", PeerAuthType="PSK",
                    PeerPSK=PSK, TimeoutCountMax=30)
        keys.update(extra)
        return write_config(**keys)

    def test_signed_offer_in_signed_answer_out_and_the_relay_works(self):
        with UdpService(ADDRESS) as service, AiortcPeer() as peer:
            peer.add_channel("udp", ordered=False)
            endpoint = SignallingEndpoint(signed(peer.create_offer()))
            try:
                with start_corvane(self.config(endpoint, service.port)) as tool:
                    answer = opened(endpoint.answers.get(timeout=60))
                    peer.set_answer(answer)
                    peer.wait_state("connected", 30)
                    peer.wait_channel_open("udp", 30)
                    peer.send("udp", b"via websocket signalling")
                    self.assertEqual(service.recv(10), b"via websocket signalling")
                    self.assertEqual(tool.stdout_bytes(), b"", "nothing goes to the console")
                basic = "Basic " + base64.b64encode(b"relay:secret").decode()
                self.assertEqual(endpoint.authorizations, [basic, basic])
            finally:
                endpoint.close()

    def test_an_offer_signed_with_another_key_is_refused(self):
        with AiortcPeer() as peer:
            peer.add_channel("udp")
            endpoint = SignallingEndpoint(signed(peer.create_offer(), psk="another key"))
            try:
                with start_corvane(self.config(endpoint, 9)) as tool:
                    self.assertEqual(tool.wait(30), 101)
                    self.assertIn("An error occured while deserializing.", tool.stderr_text())
                self.assertEqual(endpoint.connections, 1, "no answer may be published")
            finally:
                endpoint.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
