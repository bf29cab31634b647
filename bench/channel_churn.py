#!/usr/bin/env python3
"""What a remote peer that opens, uses and closes data channels without end costs the relay.

    sudo /usr/bin/python3 bench/channel_churn.py [--cycles 2000] [--binary PATH ...] [--nofile N]

For each binary (default: the build's), one session with aiortc as the remote peer: a channel
"udp" stays open, then `--cycles` channels are opened one at a time, each carries one message
and is closed before the next opens (never more than two open at once). The relay runs with
TimeoutCountMax = 900, so a closed channel's threads run on for the whole run. Reported: the
relay's threads, descriptors, RSS and CPU share while idle afterwards, how many opens it served
and refused, and then what one 65 536-byte message does to the session. All traffic stays in a
private network namespace. Figures are printed, never asserted.
"""

import argparse
import json
import os
import re
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(HERE)
sys.path.append(os.path.join(SOURCE_DIR, "tests", "e2e"))

from harness import enter_private_netns  # noqa: E402

ADDRESS = enter_private_netns()

from harness import AiortcPeer, UdpService, console_handshake, start_corvane, write_config  # noqa: E402
from harness.paths import corvane_binary  # noqa: E402
from harness.proc import cpu_seconds, process_resources  # noqa: E402

SERVED = re.compile(r"remote data channel churn\S* on stream")
REFUSED = re.compile(r"refusing data channel churn\S* on stream")
CHUNK = 100  # cycles per peer command, so that progress shows and a dead relay stops the run


def run(binary, cycles):
    result = {"binary": binary, "cycles_asked": cycles}
    with UdpService(ADDRESS) as service, AiortcPeer() as peer:
        config = write_config(Type="UDP", WebRTCMode="Accept", Address=ADDRESS,
                              Port=str(service.port), ICEServers=[], TimeoutCountMax=900)
        with start_corvane(config, binary=binary) as tool:
            peer.add_channel("udp", ordered=True)
            console_handshake(peer, tool)
            peer.wait_state("connected", 30)
            peer.wait_channel_open("udp", 30)
            result["start"] = dict(zip(("threads", "descriptors", "rss_kib"), process_resources(tool.pid)))

            done = 0
            started = time.monotonic()
            while done < cycles and tool.returncode is None:
                step = min(CHUNK, cycles - done)
                try:
                    peer.churn(f"churn{done}_", step, b"once", timeout=300)
                except Exception as exc:  # the relay died under the peer
                    result["churn_error"] = str(exc).splitlines()[0]
                    break
                done += step
            result["cycles_done"] = done
            result["churn_seconds"] = round(time.monotonic() - started, 1)
            time.sleep(2)
            if tool.returncode is not None:
                result["relay_exit"] = tool.returncode
                result["relay_last_line"] = (tool.stderr_text().strip().splitlines() or [""])[-1]
                return result
            stderr = tool.stderr_text()
            result["served"] = len(SERVED.findall(stderr))
            result["refused"] = len(REFUSED.findall(stderr))
            result["after"] = dict(zip(("threads", "descriptors", "rss_kib"), process_resources(tool.pid)))
            before_cpu = cpu_seconds(tool.pid)
            time.sleep(5)
            result["idle_cpu_share"] = round((cpu_seconds(tool.pid) - before_cpu) / 5, 2)

            # One message of 65 536 bytes, then a small one: does the session carry on?
            service.drain()
            peer.send("udp", bytes(65536))
            peer.send("udp", b"after")
            try:
                got = service.recv(10)
                while got != b"after":
                    got = service.recv(10)
                outcome = "dropped, forwarding goes on"
            except Exception:
                outcome = "the small message after it did not arrive"
            time.sleep(1)
            if tool.returncode is not None:
                outcome = f"session ended (exit {tool.returncode})"
            lines = [line for line in tool.stderr_text().splitlines()[-400:]
                     if "65536" in line or "Unable to write data" in line]
            result["message_65536"] = {"outcome": outcome, "log": lines[:2]}
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cycles", type=int, default=2000)
    parser.add_argument("--binary", action="append", help="relay binary (repeatable)")
    parser.add_argument("--nofile", type=int, help="descriptor limit for the relay")
    args = parser.parse_args()
    if args.nofile:
        resource.setrlimit(resource.RLIMIT_NOFILE, (args.nofile, args.nofile))
    results = [run(binary, args.cycles) for binary in (args.binary or [corvane_binary()])]
    print(json.dumps(results, indent=2))


if __name__ == "__main__":
    main()
