#!/usr/bin/python3
"""Benchmark of the WebRTC stack on its own, through its test driver (tests/tools/rtc_answerer),
with headless Chromium (bench_page.js) as the remote peer, inside a private network namespace.

For 100- and 1200-byte messages on an unordered reliable channel, each way:
  - toward the stack: Chromium sends as fast as its channel buffer allows; the driver only counts;
  - toward Chromium: the driver sends from one thread in a tight loop (send() waits for room);
messages/s, MB/s, and the driver's CPU time per message (all its threads, from /proc). The driver
does nothing per message but count, so its CPU time is the stack's. Figures are printed and
written to <build>/rtc-stack-bench.json; targets are reported, never asserted.

    sudo /usr/bin/python3 bench/rtc_stack_bench.py [--count N]
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.append(os.path.join(SOURCE_DIR, "tests", "e2e"))

from harness import enter_private_netns  # noqa: E402

enter_private_netns()

from harness.paths import build_dir  # noqa: E402
from relay_bench import BenchPeer, poll_until_settled, proc_cpu_s  # noqa: E402
from rtc_driver import Driver  # noqa: E402

TARGET_CPU_US_PER_MESSAGE = 6.0


def driver_stats(driver, label):
    """The driver's message count and bytes for `label` (asks it, waits for the answer)."""
    marker = len(driver.events)
    driver.proc.write_line("stats")
    _, event = driver.wait(lambda e: e.get("event") == "stats" and e.get("label") == label,
                           timeout=10, what="stats", since=marker)
    return event


def wait_count(driver, label, expected, idle_s=1.5, max_s=60):
    return poll_until_settled(lambda: driver_stats(driver, label),
                              lambda s: s["messages"] >= expected, idle_s, max_s, interval=0.05)


def figures(messages, size, seconds, cpu_s):
    return {"messages": messages, "size": size, "seconds": round(seconds, 3),
            "messages_per_s": round(messages / seconds) if seconds > 0 else 0,
            "mb_per_s": round(messages * size / seconds / 1e6, 2) if seconds > 0 else 0,
            "cpu_s": round(cpu_s, 3),
            "cpu_us_per_message": round(cpu_s / messages * 1e6, 2) if messages else None}


def bench_size(size, count):
    with BenchPeer() as peer:
        driver = Driver("--no-echo", "--count-only", log="warn")
        try:
            peer.add_channel("bench", ordered=False)
            driver.answer(peer.create_offer(timeout=60), timeout=60)
            peer.set_answer(driver._answer)
            driver.wait_state("connected", 60)
            peer.wait_channel_open("bench")
            driver.wait_event("open", label="bench")
            pid = driver.proc.pid
            out = {}

            # Toward the stack.
            before = driver_stats(driver, "bench")["messages"]
            cpu0, t0 = proc_cpu_s(pid), time.monotonic()
            burst = peer.burst("bench", count, size, rate=0, max_s=60)
            got = wait_count(driver, "bench", before + count)
            # The idle tail of the wait is not part of the transfer time.
            seconds = time.monotonic() - t0
            cpu = proc_cpu_s(pid) - cpu0
            out["toward_stack"] = figures(got["messages"] - before, size, seconds, cpu)
            if burst.get("stalled"):
                # Chromium's buffer stopped draining for seconds: the stack took nothing.
                out["toward_stack"]["stalled"] = True

            # Toward Chromium.
            peer.reset_stats("bench", count)
            cpu0 = proc_cpu_s(pid)
            driver.proc.write_line(f"flood bench {count} {size}")
            _, done = driver.wait(lambda e: e.get("event") == "flood_done", timeout=120, what="flood")
            stats = peer.settle("bench", count, idle_s=1.0, max_s=30)
            cpu = proc_cpu_s(pid) - cpu0
            seconds = max(done["seconds"], stats["span_s"])
            fig = figures(stats["unique"], size, seconds, cpu)
            fig["sent"] = done["sent"]
            fig["send_error"] = done["error"]
            fig["longest_send_ms"] = round(done["longest_wait_ms"], 1)
            out["toward_chromium"] = fig
            return out
        finally:
            driver.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--sizes", default="100,1200")
    args = parser.parse_args()
    results = {"started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
               "target_cpu_us_per_message": TARGET_CPU_US_PER_MESSAGE}
    for size in (int(s) for s in args.sizes.split(",")):
        results[str(size)] = bench_size(size, args.count)
    print(f"{'size':>5} {'direction':<16} {'msgs/s':>9} {'MB/s':>8} {'CPU us/msg':>11}")
    for size in args.sizes.split(","):
        for direction, fig in results[size].items():
            flag = "" if fig["cpu_us_per_message"] is None or \
                fig["cpu_us_per_message"] <= TARGET_CPU_US_PER_MESSAGE else "  (above target)"
            if fig.get("stalled"):
                flag += "  STALLED"
            print(f"{size:>5} {direction:<16} {fig['messages_per_s']:>9} {fig['mb_per_s']:>8} "
                  f"{fig['cpu_us_per_message']!s:>11}{flag}")
    path = os.path.join(build_dir(), "rtc-stack-bench.json")
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print("written to", path)


if __name__ == "__main__":
    main()
