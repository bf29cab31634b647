#!/usr/bin/python3
"""Bursts toward a CPU-starved aiortc peer: relays side by side, in one run.

The remote peer (aiortc, the offering side) shares one core with busy loops. The UDP service
sends bursts through the relay toward it: `--burst-s` seconds at `--rate` datagrams per second,
then `--quiet-s` seconds of nothing, `--cycles` times. The peer time-stamps every message it
gets; afterwards this counts the distinct datagrams delivered and finds the stalls: a second or
more in which nothing reached the peer although data was due (the source was sending, or a
datagram already sent was still on its way and came later). Each relay named on the command line
runs once per round, in alternating order, so that the figures of one run can be compared on a
shared, noisy machine. After the last burst it waits until nothing has arrived for `--drain-s`
(at most `--drain-max-s`), so that a relay that queues much is credited with what comes late;
the latency columns show how late.

    sudo /usr/bin/python3 bench/starved_peer.py --corvane OLD --corvane NEW --pion PION_RELAY \\
        [--cycles 7] [--rate 5000] [--burst-s 2] [--quiet-s 6] [--size 100] [--core N] \\
        [--busy 3] [--rounds 1] [--ordered] [--udp-load PATH] [--json FILE] [--arrivals DIR]

A relay may be given a name and, for pion_relay, arguments (one shell word list):
`--corvane before=/path/to/corvane`, `--pion "pion-1M=/tmp/pion_relay -max-buffered 1048576"`.
corvane sends every datagram twice on the channel and drops what finds its queue full; pion_relay
(bench/pion_relay) sends it once and, unless -max-buffered caps it, queues without bound.
Figures are reported, never judged.
"""

import argparse
import bisect
import json
import os
import shlex
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(HERE)
sys.path.append(os.path.join(SOURCE_DIR, "tests", "e2e"))

from harness import enter_private_netns  # noqa: E402

enter_private_netns()  # re-executes this script in a private namespace; returns inside it

from harness import ManagedProcess, console_handshake, write_config  # noqa: E402
from harness.paths import build_dir  # noqa: E402
from harness.peers import _Peer, _ice_servers_json  # noqa: E402
from harness.proc import cpu_seconds, kill_tree, socket_inodes, udp_sockets  # noqa: E402

SERVICE_HOST = "127.0.0.1"
LABEL = "udp"
HELLO = b"\xff\xff\xff\xffhello"
RECORD = struct.Struct("<dIq")
STALL_S = 1.0


# ---- processes ---------------------------------------------------------------------------------

def taskset(cores, argv):
    return ["taskset", "-c", ",".join(map(str, sorted(cores))), *argv]


class StarvedPeer(_Peer):
    """aiortc with an arrival record (bench/arrivals_peer.py), on one core."""

    kind = "aiortc"

    def __init__(self, core):
        super().__init__(taskset([core], ["/usr/bin/python3", os.path.join(HERE, "arrivals_peer.py"),
                                          "--ice-servers", _ice_servers_json([])]))

    def record(self, label):
        self._call("record", label=label)

    def recorded(self, label):
        return self._call("recorded", label=label)

    def arrivals(self, label):
        fd, path = tempfile.mkstemp(prefix="starved-peer-arrivals-")
        os.close(fd)
        try:
            self._call("arrivals", label=label, path=path, timeout=120)
            with open(path, "rb") as f:
                packed = f.read()
        finally:
            os.unlink(path)
        return [RECORD.unpack_from(packed, i) for i in range(0, len(packed), RECORD.size)]


class BusyLoops:
    """Processes that only spin, on one core, for as long as the block lasts."""

    def __init__(self, core, count):
        self.procs = [subprocess.Popen(taskset([core], ["/usr/bin/python3", "-c", "while True: pass"]),
                                       stdin=subprocess.DEVNULL) for _ in range(count)]

    def cpu_s(self):
        return sum(cpu_seconds(p.pid) for p in self.procs)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            kill_tree(p.pid)
            p.wait()
        return False


def start_relay(kind, binary, extra, port, cores):
    env = dict(os.environ)
    if kind == "corvane":
        # One direction stays silent all run: the writers must not quit for inactivity.
        config = write_config(Type="UDP", WebRTCMode="Accept", Address=SERVICE_HOST, Port=str(port),
                              ICEServers=[], TimeoutCountMax=3600)
        env.update(CORVANE_LOG="info", CORVANE_LOG_STYLE="never")
        argv = [binary, *extra, str(config)]
    else:
        argv = [binary, "-address", SERVICE_HOST, "-port", str(port), *extra]
    return ManagedProcess(taskset(cores, argv), env=env, name=kind)


def udp_socket_drops(pid):
    """Datagrams the kernel dropped at the full receive buffers of the UDP sockets `pid` holds."""
    held = socket_inodes(pid)
    return sum(drops for inode, (_, drops) in udp_sockets().items() if inode in held)


def blast(udp_load, cores, fd, peer, count, size, rate, seconds):
    argv = taskset(cores, [udp_load, "blast", "--peer", peer, "--count", str(count), "--size", str(size),
                           "--rate", str(rate), "--duration", str(seconds + 2), "--fd", str(fd)])
    done = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 30, pass_fds=(fd,))
    if done.returncode != 0:
        raise RuntimeError(f"udp_load blast failed: {done.stderr.strip()}")
    return json.loads([line for line in done.stdout.splitlines() if line.startswith("{")][-1])


# ---- figures -----------------------------------------------------------------------------------

def merge(intervals):
    out = []
    for a, b in sorted(intervals):
        if out and a <= out[-1][1]:
            out[-1][1] = max(out[-1][1], b)
        else:
            out.append([a, b])
    return out


def stalls(arrivals, windows, until, minimum=STALL_S):
    """Pieces of at least `minimum` seconds with no arrival while data was due: inside a burst window, or
    between a datagram's sending and its (later) arrival. Returns [(start, length)]."""
    due = merge([list(w) for w in windows] + [[sent, at] for at, _, sent in arrivals if sent < at])
    times = sorted(at for at, _, _ in arrivals)
    start = windows[0][0] if windows else 0.0
    edges = [start] + [t for t in times if t > start] + [until]
    found = []
    for a, b in zip(edges, edges[1:]):
        if b - a < minimum:
            continue
        i = bisect.bisect_right([d[0] for d in due], a) - 1
        for lo, hi in due[max(i, 0):]:
            if lo >= b:
                break
            lo, hi = max(lo, a), min(hi, b)
            if hi - lo >= minimum:
                found.append((round(lo, 3), round(hi - lo, 3)))
    return found


GAP_BINS = (0.2, 0.5, 1.0, 2.0, 4.0, 8.0)


def gap_histogram(arrivals, windows, until):
    """Gaps between consecutive arrivals while data was due (as for stalls, down to 0.2 s), by
    length: usrsctp's retransmission timer starts at the RTO (200 ms at least) and doubles with
    each expiry up to 10 s, so a timer that keeps expiring shows as gaps near 1, 2, 4, 8 s."""
    found = stalls(arrivals, windows, until, minimum=GAP_BINS[0])
    bins = {}
    for lo, hi in zip(GAP_BINS, GAP_BINS[1:] + (float("inf"),)):
        bins[f"{lo:g}-{hi:g}s"] = sum(1 for _, length in found if lo <= length < hi)
    return bins


def percentile(values, p):
    if not values:
        return None
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * (len(values) - 1) + 0.5))]


def summarise(arrivals, windows, until, sent):
    first = {}
    for at, seq, sent_ns in arrivals:
        if seq == 0xFFFFFFFF:
            continue
        key = (seq, sent_ns)
        if key not in first or at < first[key]:
            first[key] = at
    latencies = [at - sent_ns / 1e9 for (seq, sent_ns), at in first.items()]
    timed = [(at, seq, sent_ns / 1e9) for at, seq, sent_ns in arrivals]
    found = stalls(timed, windows, until)
    lengths = [length for _, length in found]
    per_cycle = []
    for k, (lo, hi) in enumerate(windows):
        nxt = windows[k + 1][0] if k + 1 < len(windows) else until
        per_cycle.append(sum(1 for (seq, sent_ns) in first if lo - 0.5 <= sent_ns / 1e9 < nxt))
    return {
        "sent": sent,
        "delivered": len(first),
        "messages": len(arrivals),
        "stalls": len(found),
        "stall_total_s": round(sum(lengths), 3),
        "stall_longest_s": round(max(lengths), 3) if lengths else 0.0,
        "stall_list": found,
        "latency_p50_s": round(percentile(latencies, 50), 4) if latencies else None,
        "latency_p99_s": round(percentile(latencies, 99), 4) if latencies else None,
        "latency_max_s": round(max(latencies), 4) if latencies else None,
        "delivered_per_cycle": per_cycle,
        "gaps_while_due": gap_histogram(timed, windows, until),
    }


# ---- one run -----------------------------------------------------------------------------------

def run_relay(name, kind, binary, extra, args, peer_core, others):
    service = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    service.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
    service.bind((SERVICE_HOST, 0))
    port = service.getsockname()[1]
    result = {"relay": name, "kind": kind, "binary": binary, "arguments": extra}
    try:
        with StarvedPeer(peer_core) as peer, start_relay(kind, binary, extra, port, others) as relay:
            peer.add_channel(LABEL, ordered=args.ordered)
            console_handshake(peer, relay)
            peer.wait_state("connected", 60)
            peer.wait_channel_open(LABEL, 60)
            # The service learns the relay's address from the first datagram it passes on.
            service.settimeout(10)
            peer.send(LABEL, HELLO)
            _, relay_address = service.recvfrom(65536)
            service.settimeout(None)
            relay_peer = f"{relay_address[0]}:{relay_address[1]}"
            peer.record(LABEL)
            count = int(args.rate * args.burst_s)
            windows, sent = [], 0
            drops_before = udp_socket_drops(peer.pid)
            with BusyLoops(peer_core, args.busy) as busy:
                time.sleep(1.0)
                relay_cpu, peer_cpu, busy_cpu = cpu_seconds(relay.pid), cpu_seconds(peer.pid), busy.cpu_s()
                wall = time.monotonic()
                for _ in range(args.cycles):
                    start = time.monotonic()
                    out = blast(args.udp_load, others, service.fileno(), relay_peer, count, args.size,
                                args.rate, args.burst_s)
                    windows.append((start, time.monotonic()))
                    sent += out["sent"]
                    time.sleep(args.quiet_s)
                # Late arrivals still count: a relay that buffers without bound delivers long after.
                drain_start = time.monotonic()
                last, still_since, drain_end = -1, time.monotonic(), time.monotonic() + args.drain_max_s
                while time.monotonic() < drain_end:
                    n = peer.recorded(LABEL)
                    if n != last:
                        last, still_since = n, time.monotonic()
                    elif time.monotonic() - still_since >= args.drain_s:
                        break
                    time.sleep(0.5)
                until = time.monotonic()
                drained = until - drain_start
                wall = until - wall
                relay_cpu = cpu_seconds(relay.pid) - relay_cpu
                peer_cpu = cpu_seconds(peer.pid) - peer_cpu
                busy_cpu = busy.cpu_s() - busy_cpu
            drops = udp_socket_drops(peer.pid) - drops_before
            alive = relay.returncode is None
            arrivals = peer.arrivals(LABEL)
            if args.arrivals:
                os.makedirs(args.arrivals, exist_ok=True)
                with open(os.path.join(args.arrivals, f"{name}.json"), "w") as f:
                    json.dump({"windows": windows, "until": until, "arrivals": arrivals}, f)
                with open(os.path.join(args.arrivals, f"{name}.log"), "w") as f:
                    f.write(relay.stderr_text() + "\n")
            result.update(summarise(arrivals, windows, until, sent))
            result.update({
                "relay_cpu_s": round(relay_cpu, 2),
                "peer_cpu_s": round(peer_cpu, 2),
                "busy_cpu_s": round(busy_cpu, 2),
                "wall_s": round(wall, 2),
                "drain_s": round(drained, 1),
                "peer_socket_drops": drops,
                "relay_alive": alive,
                "relay_warnings": [line for line in relay.stderr_lines() if " WARN " in line][-5:],
            })
    except Exception as exc:  # one relay failing must not lose the others' figures
        result["error"] = f"{type(exc).__name__}: {exc}"
    finally:
        service.close()
    return result


def print_table(results, args):
    print()
    print(f"bursts: {args.cycles} x {args.burst_s:g} s at {args.rate:g}/s of {args.size}-byte datagrams, "
          f"{args.quiet_s:g} s quiet; peer on core {args.core} with {args.busy} busy loops")
    head = (f"{'relay':<18} {'sent':>7} {'delivered':>9} {'msgs':>7} {'stalls':>6} {'stall s':>8} "
            f"{'longest':>7} {'lat p50':>7} {'lat max':>7} {'relay cpu':>9} {'peer cpu':>8} {'drops':>6}")
    print(head)
    print("-" * len(head))
    for r in results:
        if "error" in r and "delivered" not in r:
            print(f"{r['relay']:<18} error: {r['error']}")
            continue
        print(f"{r['relay']:<18} {r['sent']:>7} {r['delivered']:>9} {r['messages']:>7} {r['stalls']:>6} "
              f"{r['stall_total_s']:>8.1f} {r['stall_longest_s']:>7.2f} {r['latency_p50_s'] or 0:>7.3f} "
              f"{r['latency_max_s'] or 0:>7.2f} {r['relay_cpu_s']:>8.2f}s {r['peer_cpu_s']:>7.1f}s "
              f"{r['peer_socket_drops']:>6}")
    print()
    for r in results:
        if r.get("stall_list"):
            lengths = ", ".join(f"{length:.2f}" for _, length in r["stall_list"])
            print(f"{r['relay']}: stall lengths (s): {lengths}")
        if r.get("gaps_while_due"):
            print(f"{r['relay']}: gaps while data was due: {r['gaps_while_due']}")
        if r.get("delivered_per_cycle"):
            print(f"{r['relay']}: delivered per cycle: {r['delivered_per_cycle']} "
                  f"(waited {r['drain_s']:g} s for late arrivals)")
        if r.get("error"):
            print(f"{r['relay']}: error: {r['error']}")
        if r.get("relay_alive") is False:
            print(f"{r['relay']}: the relay had exited before the end of the run")


def named(given, kind, index):
    """[NAME=]PATH [ARGUMENTS...] -> (name, path, arguments)."""
    words = shlex.split(given)
    name, path = f"{kind}{index if index else ''}", words[0]
    if "=" in path:
        name, path = path.split("=", 1)
    return name, os.path.abspath(path), words[1:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corvane", action="append", default=[], metavar="[NAME=]PATH")
    parser.add_argument("--pion", action="append", default=[], metavar="'[NAME=]PATH [ARGS]'")
    parser.add_argument("--cycles", type=int, default=7)
    parser.add_argument("--rate", type=float, default=5000)
    parser.add_argument("--burst-s", type=float, default=2.0)
    parser.add_argument("--quiet-s", type=float, default=6.0)
    parser.add_argument("--drain-s", type=float, default=4.0,
                        help="after the last quiet spell, wait until nothing has arrived for this long")
    parser.add_argument("--drain-max-s", type=float, default=90.0,
                        help="but no longer than this")
    parser.add_argument("--size", type=int, default=100)
    parser.add_argument("--core", type=int, default=(os.cpu_count() or 2) - 1)
    parser.add_argument("--busy", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--ordered", action="store_true")
    parser.add_argument("--udp-load", default=os.path.join(build_dir(), "bench", "udp_load"))
    parser.add_argument("--json", help="write every figure here")
    parser.add_argument("--arrivals", metavar="DIR",
                        help="write each relay's burst windows and every arrival (time, sequence, "
                             "send time) to DIR/<relay>.json")
    args = parser.parse_args()

    relays = [("corvane",) + named(s, "corvane", i) for i, s in enumerate(args.corvane)]
    relays += [("pion",) + named(s, "pion", i) for i, s in enumerate(args.pion)]
    if not relays:
        parser.error("name at least one relay (--corvane, --pion)")
    for kind, name, path, extra in relays:
        if kind == "corvane" and extra:
            parser.error(f"{name}: corvane takes no arguments but its configuration file")
        if not os.access(path, os.X_OK):
            parser.error(f"not an executable: {path}")
    if not os.access(args.udp_load, os.X_OK):
        parser.error(f"udp_load not found at {args.udp_load} (build target udp_load, or --udp-load)")
    others = [c for c in sorted(os.sched_getaffinity(0)) if c != args.core]
    if not others or args.core not in os.sched_getaffinity(0):
        parser.error(f"core {args.core} must be one of several this process may use")

    results = []
    for round_ in range(args.rounds):
        order = relays if round_ % 2 == 0 else list(reversed(relays))
        for kind, name, path, extra in order:
            label = name if args.rounds == 1 else f"{name}#{round_ + 1}"
            sys.stderr.write(f"[starved_peer] {label}: {path}\n")
            r = run_relay(label, kind, path, extra, args, args.core, others)
            results.append(r)
            if "error" in r:
                sys.stderr.write(f"[starved_peer] {label}: {r['error']}\n")
    print_table(results, args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"settings": vars(args), "results": results}, f, indent=1)


if __name__ == "__main__":
    main()
