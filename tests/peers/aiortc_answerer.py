"""A reference answering peer on aiortc that speaks the tool's console signalling.

Reads one offer line (EncodedDescription) from stdin, prints the answer line on stdout, opens its
own channel "data" (protocol "raw", unordered) like the tool does, and echoes every message that
arrives on a channel the offerer opened. Exits when the connection fails or closes. It lets the
end-to-end harness be proven against a known-good answerer, so later failures point at the tool.
"""

import argparse
import asyncio
import base64
import json
import logging
import os
import sys

from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aiortc_peer import force_relay_policy  # noqa: E402


def log(text):
    sys.stderr.write(f"answerer: {text}\n")
    sys.stderr.flush()


async def answer(args):
    if args.relay_only:
        force_relay_policy()
    servers = [RTCIceServer(urls=[u], username=args.username, credential=args.credential)
               for u in args.ice_server]
    pc = RTCPeerConnection(RTCConfiguration(iceServers=servers))
    done = asyncio.Event()

    @pc.on("connectionstatechange")
    def on_state():
        log(f"state {pc.connectionState}")
        if pc.connectionState in ("failed", "closed"):
            done.set()

    @pc.on("datachannel")
    def on_datachannel(ch):
        log(f"announced {ch.label} id {ch.id}")
        ch.on("close", lambda: log(f"closed {ch.label}"))

        @ch.on("message")
        def on_message(msg):
            ch.send(msg)

    loop = asyncio.get_running_loop()
    line = await loop.run_in_executor(None, sys.stdin.readline)
    offer = json.loads(base64.b64decode(line.strip(), validate=True))
    own = pc.createDataChannel("data", ordered=False, protocol="raw")
    own.on("open", lambda: log("own channel open"))
    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer["sdp"], type=offer["type"]))
    await pc.setLocalDescription(await pc.createAnswer())
    d = pc.localDescription
    text = json.dumps({"type": d.type, "sdp": d.sdp}, separators=(",", ":"))
    sys.stdout.write(base64.b64encode(text.encode()).decode() + "\n")
    sys.stdout.flush()
    await done.wait()
    await pc.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ice-server", action="append", default=[], help="STUN/TURN URL")
    parser.add_argument("--username")
    parser.add_argument("--credential")
    parser.add_argument("--relay-only", action="store_true")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    asyncio.run(answer(args))


if __name__ == "__main__":
    main()
