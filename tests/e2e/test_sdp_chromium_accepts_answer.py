"""Headless Chromium takes the answers we write to its offers: a data channel alone, and a data
channel beside audio and video (which the answer rejects)."""
import asyncio
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import websockets

TOOL = os.path.join(os.environ["CORVANE_BUILD_DIR"], "tests", "sdp_answer_tool")

OFFER = """(async () => {
  window.pc = new RTCPeerConnection();
  %s
  pc.createDataChannel('d');
  await pc.setLocalDescription();
  return pc.localDescription.sdp;
})()"""

APPLY = """(async () => {
  try {
    await pc.setRemoteDescription({type: 'answer', sdp: %s});
    return [pc.signalingState, pc.getTransceivers().map(t => t.currentDirection)];
  } catch (e) {
    return ['refused: ' + e, []];
  }
})()"""


def start_chromium(profile):
    process = subprocess.Popen(
        ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-first-run", f"--user-data-dir={profile}", "--remote-debugging-port=0", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(port_file):
            lines = open(port_file).read().split("\n")
            if len(lines) >= 2 and lines[1]:
                return process, int(lines[0])
        time.sleep(0.1)
    process.kill()
    raise RuntimeError("Chromium did not open its debugging port")


def page_socket(port):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5))
            pages = [t for t in targets if t["type"] == "page"]
            if pages:
                return pages[0]["webSocketDebuggerUrl"]
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    raise RuntimeError("Chromium shows no page target")


async def main(url):
    async with websockets.connect(url, max_size=None) as ws:
        ids = iter(range(1, 1000))

        async def evaluate(expression):
            request = next(ids)
            await ws.send(json.dumps({"id": request, "method": "Runtime.evaluate", "params": {
                "expression": expression, "awaitPromise": True, "returnByValue": True}}))
            while True:
                reply = json.loads(await ws.recv())
                if reply.get("id") == request:
                    assert "exceptionDetails" not in reply["result"], reply
                    return reply["result"]["result"]["value"]

        # Transceivers whose sections the answer rejects are stopped and leave the list.
        cases = [("data only", "", []),
                 ("audio, video and data", "pc.addTransceiver('audio'); pc.addTransceiver('video');", [])]
        for name, setup, directions in cases:
            offer = await evaluate(OFFER % setup)
            assert "UDP/DTLS/SCTP webrtc-datachannel" in offer, offer
            answer = subprocess.run([TOOL], input=offer, capture_output=True, text=True, check=True,
                                    timeout=30).stdout
            state, seen = await evaluate(APPLY % json.dumps(answer))
            assert state == "stable", f"{name}: {state}\n{answer}"
            assert seen == directions, f"{name}: transceivers {seen}"
            print(f"{name}: ok")


if __name__ == "__main__":
    profile = tempfile.mkdtemp()
    process, port = start_chromium(profile)
    try:
        asyncio.run(asyncio.wait_for(main(page_socket(port)), 120))
    finally:
        process.terminate()
        process.wait()
        shutil.rmtree(profile, ignore_errors=True)
