#!/usr/bin/python3
"""End-to-end benchmark of the relay, with headless Chromium as the remote peer.

Runs as root inside a private network namespace of its own (all traffic stays on its loopback and
its test address). For 100- and 1200-byte datagrams it measures, each way:

  - plain UDP on loopback (the physical limit here): rate, MB/s, loss, round trip;
  - a Chromium-to-Chromium data channel (what the remote peer can do at best);
  - the relay: UDP source/sink <-> corvane <-> Chromium page: rate, MB/s, loss at saturation and
    at half of Chromium's own saturation rate, round trip through a UDP echo (the page echoes the
    channel messages), CPU time of the relay per datagram and per channel message, and the relay's
    peak memory under overload.

The relay sends every UDP datagram twice on the channel: toward Chromium a datagram is delivered
when one copy arrives, and the channel carries two messages for it; on the way back each echoed
copy becomes a datagram of its own. Every run is bounded in count and time. Figures are printed as
a table and written as JSON to <build>/bench-results.json. Targets are checked and reported, never
asserted.

    sudo /usr/bin/python3 bench/relay_bench.py [--quick] [--ordered] [--skip-c2c]
"""

import argparse
import base64
import json
import os
import re
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(HERE)
sys.path.append(os.path.join(SOURCE_DIR, "tests", "e2e"))

from harness import enter_private_netns  # noqa: E402

enter_private_netns()  # re-executes this script in a private namespace; returns inside it

from harness import ManagedProcess, console_handshake, start_corvane, write_config  # noqa: E402
from harness.paths import build_dir, corvane_binary, node  # noqa: E402
from harness.peers import _Peer, decode_description, encode_description  # noqa: E402
from harness.proc import cpu_seconds, socket_inodes, udp_sockets  # noqa: E402

LOOPBACK = "127.0.0.1"
SIZES = (100, 1200)
UDP_LOAD = os.path.join(build_dir(), "bench", "udp_load")

# What the relay should achieve (checked, not asserted).
TARGET_ADDED_P50_MS = 0.3
TARGET_CPU_US_PER_MESSAGE = 6.0
PACED_FRACTION = 0.5   # paced runs offer this share of the rate at which Chromium saturates


# ---- the remote peer ----------------------------------------------------------------------------

def poll_until_settled(fetch, done, idle_s, max_s, interval):
    """Polls fetch() for message counters until done(counters), until their "messages" count has
    not moved for idle_s, or until max_s has passed; returns the last counters."""
    deadline = time.monotonic() + max_s
    last, last_change = -1, time.monotonic()
    while True:
        stats = fetch()
        now = time.monotonic()
        if done(stats) or now > deadline:
            return stats
        if stats["messages"] != last:
            last, last_change = stats["messages"], now
        elif now - last_change > idle_s:
            return stats
        time.sleep(interval)


class BenchPeer(_Peer):
    """Headless Chromium running bench_page.js: counts, echoes and times messages inside the page."""

    kind = "chromium-bench"
    startup_timeout = 90

    def __init__(self, no_mdns=False):
        argv = [node(), os.path.join(HERE, "chromium_bench.js")]
        if no_mdns:
            argv.append("--no-mdns")
        super().__init__(argv)

    def info(self):
        """Whether the page's clock has microsecond resolution, and the browser's version."""
        return self._call("info")

    def accept_offer(self, encoded, timeout=30):
        type_, sdp = decode_description(encoded)
        d = self._call("accept_offer", timeout=timeout, type=type_, sdp=sdp)
        return encode_description(d["type"], d["sdp"])

    def send_bytes(self, label, data):
        self._call("send", label=label, data=base64.b64encode(data).decode())

    def set_echo(self, label, on):
        self._call("set_echo", label=label, on=on)

    def reset_stats(self, label, expected):
        self._call("reset_stats", label=label, expected=expected)

    def stats(self, label):
        return self._call("stats", label=label)

    def burst(self, label, count, size, rate=0, max_s=10.0):
        return self._call("send_burst", timeout=max_s + 30, label=label, count=count, size=size,
                          rate=rate, maxMs=max_s * 1000)

    def ping(self, label, count, size, timeout_ms=1000):
        return self._call("ping", timeout=count * timeout_ms / 1000 + 30, label=label, count=count,
                          size=size, timeoutMs=timeout_ms)

    def settle(self, label, expected, idle_s=1.5, max_s=20.0):
        """Polls the page's counters until all expected datagrams came or nothing moved for idle_s."""
        return poll_until_settled(lambda: self.stats(label), lambda s: s["unique"] >= expected,
                                  idle_s, max_s, interval=0.1)


# ---- processes and /proc ------------------------------------------------------------------------

def per_thread(pid, read):
    """{thread name: read(tid)} over the threads of a process; threads that share a name are told
    apart by a number in the order of their ids, and threads that end meanwhile are skipped."""
    out = {}
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            value = read(f"/proc/{pid}/task/{tid}")
        except (OSError, ValueError, IndexError, StopIteration):
            continue
        key, n = name, 1
        while key in out:
            n += 1
            key = f"{name} #{n}"
        out[key] = value
    return out


def thread_cpu_s(pid):
    """{thread name: seconds on a CPU}, from the nanosecond counters of schedstat."""
    def read(task):
        with open(f"{task}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    return per_thread(pid, read)


def thread_sleeps(pid):
    """{thread name: times it went to sleep (voluntary context switches)}."""
    def read(task):
        with open(f"{task}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
    return per_thread(pid, read)


def tree_pids(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, ()))
    return found


def tree_threads_cpu_s(pid):
    """{"process/thread" name: seconds} over a process tree (a browser's busiest threads)."""
    out = {}
    for p in tree_pids(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                process = f.read().strip()
            with open(f"/proc/{p}/cmdline", "rb") as f:
                args = f.read().replace(b"\0", b" ").split()  # Chromium rewrites its title
        except OSError:
            continue
        # Chromium's processes all share one name; their --type (renderer, utility, gpu) tells them apart.
        kinds = [a.split(b"=", 1)[1].decode() for a in args if a.startswith(b"--type=")]
        if kinds:
            process = kinds[0]
        elif process == "chromium":
            process = "browser"
        for name, seconds in thread_cpu_s(p).items():
            key = f"{process}/{name}"
            out[key] = out.get(key, 0.0) + seconds
    return out


def tree_cpu_s(pid):
    total = 0.0
    for p in tree_pids(pid):
        try:
            total += cpu_seconds(p)
        except OSError:
            pass
    return total


def memory_kib(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                out[key] = int(value.split()[0])
    return out


def process_label(pid, relay_pid):
    if pid == relay_pid:
        return "relay"
    if pid == os.getpid():
        return "udp service"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return "gone"
    kinds = [a.split(b"=", 1)[1].decode() for a in args if a.startswith(b"--type=")]
    return "chromium " + (kinds[0] if kinds else "browser")


def socket_owners(pids, relay_pid):
    """{socket inode: label of the process holding it} over the given processes."""
    owners = {}
    for pid in pids:
        for inode in socket_inodes(pid):
            owners.setdefault(inode, process_label(pid, relay_pid))
    return owners


class CpuMeter:
    """CPU seconds of the relay and of the Chromium process tree over one run."""

    def __init__(self, relay_pid=None, chromium_pids=(), relay_udp_port=None):
        self.relay_pid, self.chromium_pids = relay_pid, list(chromium_pids)
        self.relay_udp_port = relay_udp_port

    def __enter__(self):
        self.t0 = time.monotonic()
        self.relay0 = cpu_seconds(self.relay_pid) if self.relay_pid else 0.0
        self.threads0 = thread_cpu_s(self.relay_pid) if self.relay_pid else {}
        self.sleeps0 = thread_sleeps(self.relay_pid) if self.relay_pid else {}
        self.chromium0 = sum(tree_cpu_s(p) for p in self.chromium_pids)
        self.chromium_threads0 = self._chromium_threads()
        self.drops0 = udp_sockets()
        return self

    def __exit__(self, *exc):
        self.wall_s = time.monotonic() - self.t0
        self.relay_s = (cpu_seconds(self.relay_pid) - self.relay0) if self.relay_pid else 0.0
        threads1 = thread_cpu_s(self.relay_pid) if self.relay_pid else {}
        self.threads = {k: v - self.threads0.get(k, 0.0) for k, v in threads1.items()
                        if v - self.threads0.get(k, 0.0) > 0.0005}
        sleeps1 = thread_sleeps(self.relay_pid) if self.relay_pid else {}
        self.sleeps = {k: v - self.sleeps0.get(k, 0) for k, v in sleeps1.items()
                       if v - self.sleeps0.get(k, 0) > 0}
        self.chromium_s = sum(tree_cpu_s(p) for p in self.chromium_pids) - self.chromium0
        threads1 = self._chromium_threads()
        self.chromium_threads = {k: v - self.chromium_threads0.get(k, 0.0) for k, v in threads1.items()}
        # Datagrams that full kernel receive buffers dropped, by the process that owns the socket.
        drops1 = udp_sockets()
        pids = [self.relay_pid] if self.relay_pid else []
        for p in self.chromium_pids:
            pids += tree_pids(p)
        owners = socket_owners(pids + [os.getpid()], self.relay_pid)
        self.socket_drops = {}
        for inode, (port, n) in drops1.items():
            delta = n - self.drops0.get(inode, (port, 0))[1]
            if delta > 0:
                label = owners.get(inode, "other")
                if label == "relay":
                    label = "relay UDP socket" if port == self.relay_udp_port else "relay ICE socket"
                self.socket_drops[label] = self.socket_drops.get(label, 0) + delta
        return False

    def _chromium_threads(self):
        out = {}
        for i, p in enumerate(self.chromium_pids):
            for k, v in tree_threads_cpu_s(p).items():
                out[f"{i}:{k}" if len(self.chromium_pids) > 1 else k] = v
        return out

    def busiest_chromium_threads(self, span, n=4):
        top = sorted(self.chromium_threads.items(), key=lambda kv: -kv[1])[:n]
        return {k: round(v / span, 2) for k, v in top if v > 0.001} if span else {}


class Profile:
    """perf record -p PID into DIR/NAME.data for the length of a block (nothing without a DIR)."""

    def __init__(self, directory, name, pid):
        self.directory, self.name, self.pid, self.proc = directory, name, pid, None

    def __enter__(self):
        if self.directory:
            os.makedirs(self.directory, exist_ok=True)
            self.proc = subprocess.Popen(
                ["perf", "record", "-q", "-F", "1999", "--call-graph", "dwarf,8192", "-p", str(self.pid),
                 "-o", os.path.join(self.directory, self.name + ".data")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.send_signal(2)  # SIGINT: perf writes its file and ends
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        return False


def udp_load(mode, *args, fd=None, timeout=60):
    """Runs the C++ load helper to its end; returns its JSON result."""
    argv = [UDP_LOAD, mode, *map(str, args)]
    if fd is not None:
        argv += ["--fd", str(fd)]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                          pass_fds=(fd,) if fd is not None else ())
    if done.returncode != 0:
        raise RuntimeError(f"udp_load {mode} failed: {done.stderr.strip()}")
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    return json.loads(lines[-1])


class UdpLoadProcess:
    """udp_load in the background (a sink or an echo), started once its socket is ready."""

    def __init__(self, mode, *args, fd=None):
        argv = [UDP_LOAD, mode, *map(str, args)]
        if fd is not None:
            argv += ["--fd", str(fd)]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     pass_fds=(fd,) if fd is not None else ())
        line = self.proc.stdout.readline()
        if not line.startswith("ready"):
            self.proc.kill()
            raise RuntimeError(f"udp_load {mode} did not start: {self.proc.stderr.read().strip()}")
        self.port = int(line.split()[1])

    def result(self, timeout=60):
        out, err = self.proc.communicate(timeout=timeout)
        if self.proc.returncode != 0:
            raise RuntimeError(f"udp_load failed: {err.strip()}")
        return json.loads([line for line in out.splitlines() if line.startswith("{")][-1])

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# ---- figures ------------------------------------------------------------------------------------

def flow(size, offered, delivered_unique, span_s, messages=None, sent=None):
    """Rate, MB/s and loss of one one-way run."""
    rate = delivered_unique / span_s if span_s > 0 else 0.0
    sent = offered if sent is None else sent
    out = {
        "size": size,
        "sent": sent,
        "delivered": delivered_unique,
        "loss": (sent - delivered_unique) / sent if sent else 0.0,
        "datagrams_per_s": round(rate),
        "mb_per_s": round(rate * size / 1e6, 2),
    }
    if messages is not None:
        out["channel_messages"] = messages
        out["channel_messages_per_s"] = round(messages / span_s) if span_s > 0 else 0
    return out


def with_cpu(figures, meter, datagrams, messages, span_s, idle_cpu_per_s=0.0):
    """The relay's CPU over a run: per datagram and per channel message, raw and less what the
    relay spends idle (timers, polls) over the same time; utilisation over the traffic's span."""
    busy = max(0.0, meter.relay_s - idle_cpu_per_s * meter.wall_s)
    span = span_s if span_s > 0 else meter.wall_s
    figures["relay_cpu_s"] = round(meter.relay_s, 3)
    figures["relay_cpu_util"] = round(meter.relay_s / span, 2) if span else None
    figures["relay_threads_util"] = {k: round(v / span, 2) for k, v in meter.threads.items()} if span else {}
    figures["chromium_cpu_s"] = round(meter.chromium_s, 3)
    figures["chromium_cpu_util"] = round(meter.chromium_s / span, 2) if span else None
    figures["chromium_busiest_threads_util"] = meter.busiest_chromium_threads(span)
    figures["cpu_us_per_datagram"] = round(meter.relay_s / datagrams * 1e6, 2) if datagrams else None
    figures["cpu_us_per_message"] = round(meter.relay_s / messages * 1e6, 2) if messages else None
    figures["cpu_us_per_message_less_idle"] = round(busy / messages * 1e6, 2) if messages else None
    # How often each thread went to sleep: a hand-off that wakes its consumer per message shows here.
    figures["relay_thread_sleeps_per_message"] = (
        {k: round(v / messages, 3) for k, v in meter.sleeps.items()} if messages else {})
    # Losses in kernel receive buffers, by owner: the relay's sockets (UDP or ICE) or Chromium's
    # (SCTP retransmits what ICE sockets lose), as opposed to drops at the relay's full queues.
    figures["kernel_drops_by_socket_owner"] = meter.socket_drops
    return figures


# ---- plain UDP on loopback ----------------------------------------------------------------------

def bench_udp(count, rtt_count):
    out = {}
    for size in SIZES:
        sink = UdpLoadProcess("sink", "--bind", f"{LOOPBACK}:0", "--count", count, "--idle", 500,
                              "--duration", 20)
        try:
            sent = udp_load("blast", "--bind", f"{LOOPBACK}:0", "--peer", f"{LOOPBACK}:{sink.port}",
                            "--count", count, "--size", size)
            got = sink.result()
        finally:
            sink.kill()
        figures = flow(size, count, got["unique"], got["span_s"], sent=sent["sent"])
        echo = UdpLoadProcess("echo", "--bind", f"{LOOPBACK}:0", "--duration", 30)
        try:
            figures["rtt"] = udp_load("ping", "--bind", f"{LOOPBACK}:0", "--peer",
                                      f"{LOOPBACK}:{echo.port}", "--count", rtt_count, "--size", size)
        finally:
            echo.kill()
        out[str(size)] = figures
    return out


# ---- Chromium to Chromium -----------------------------------------------------------------------

def bench_c2c(count, rtt_count, ordered):
    out = {}
    with BenchPeer() as a, BenchPeer(no_mdns=True) as b:
        a.add_channel("bench", ordered=ordered)
        b_answer = b.accept_offer(a.create_offer())
        a.set_answer(b_answer)
        a.wait_state("connected", 30)
        a.wait_channel_open("bench", 30)
        b.wait_channel_open("bench", 30)
        out["page"] = a.info()
        for size in SIZES:
            b.reset_stats("bench", count)
            with CpuMeter(chromium_pids=[a.pid, b.pid]) as meter:
                sent = a.burst("bench", count, size, rate=0, max_s=15)
                got = b.settle("bench", count)
            figures = flow(size, count, got["unique"], got["span_s"], messages=got["messages"],
                           sent=sent["sent"])
            figures["chromium_cpu_us_per_message"] = round(meter.chromium_s / max(got["messages"], 1) * 1e6, 2)
            figures["chromium_cpu_util"] = round(meter.chromium_s / got["span_s"], 2) if got["span_s"] else None
            figures["chromium_busiest_threads_util"] = meter.busiest_chromium_threads(got["span_s"])
            b.set_echo("bench", True)
            figures["rtt"] = a.ping("bench", rtt_count, size)
            b.set_echo("bench", False)
            out[str(size)] = figures
    return out


# ---- our WebRTC stack alone ---------------------------------------------------------------------

def bench_stack(rtt_count):
    """Round trips from the Chromium page through the stack's test driver, which echoes on the
    channel itself: the relay's round trip less this one is what forwarding through UDP adds."""
    out = {}
    answerer = os.path.join(build_dir(), "tests", "rtc_answerer")
    with BenchPeer() as peer, ManagedProcess([answerer], name="rtc_answerer") as driver:
        peer.add_channel("echo", ordered=False)
        console_handshake(peer, driver)
        peer.wait_state("connected", 30)
        peer.wait_channel_open("echo", 30)
        for size in SIZES:
            out[str(size)] = {"rtt": peer.ping("echo", rtt_count, size)}
    return out


# ---- the relay ----------------------------------------------------------------------------------

PINNED_CORES = None  # set by --pinned-cores

INBOUND_REPORT = re.compile(r"SCTP: (\d+) chunks came beyond usrsctp's TSN window so far")


class Relay:
    """corvane between a UDP service socket on loopback (held here, lent to udp_load) and Chromium."""

    LABEL = "relay"

    def __init__(self, ordered, max_retransmits=None):
        self.service = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.service.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)  # SO_RCVBUFFORCE
        self.service.bind((LOOPBACK, 0))
        port = self.service.getsockname()[1]
        # The writers must not quit for inactivity while one direction rests between runs.
        self.config = write_config(Type="UDP", WebRTCMode="Accept", Address=LOOPBACK, Port=str(port),
                                   ICEServers=[], TimeoutCountMax=3600,
                                   **({"PinnedCores": PINNED_CORES} if PINNED_CORES else {}))
        self.ordered = ordered
        self.max_retransmits = max_retransmits
        self.perf_dir = None

    def __enter__(self):
        self.peer = BenchPeer().__enter__()
        try:
            self.tool = start_corvane(self.config, log="info").__enter__()
            self.peer.add_channel(self.LABEL, ordered=self.ordered, max_retransmits=self.max_retransmits)
            console_handshake(self.peer, self.tool)
            self.peer.wait_state("connected", 30)
            self.peer.wait_channel_open(self.LABEL, 30)
            # The service learns the relay's address from the first datagram it sends.
            self.service.settimeout(10)
            self.peer.send_bytes(self.LABEL, b"\xff\xff\xff\xffhello")
            _, self.relay_address = self.service.recvfrom(65536)
            self.service.settimeout(None)
            self.idle_cpu = 0.0
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, *exc):
        if getattr(self, "tool", None):
            self.tool.__exit__(*exc)
        self.peer.__exit__(*exc)
        self.service.close()
        return False

    @property
    def fd(self):
        return self.service.fileno()

    @property
    def relay_peer(self):
        return f"{self.relay_address[0]}:{self.relay_address[1]}"

    def alive(self):
        return self.tool.returncode is None

    def inbound_counts(self):
        """The relay's last count of DATA chunks that came beyond usrsctp's TSN window (dropped
        unseen), or None before the first (a relay reports once there is one, at most once a
        second; a binary that does not count never does)."""
        for line in reversed(self.tool.stderr_lines()):
            m = INBOUND_REPORT.search(line)
            if m:
                return int(m.group(1))
        return None

    def meter(self):
        return CpuMeter(self.tool.pid, [self.peer.pid], self.relay_address[1])

    def profile(self, name):
        """perf record of the relay over one run, when --perf DIR was given."""
        return Profile(self.perf_dir, name, self.tool.pid)

    def renice(self, niceness):
        """Gives every thread of the relay this niceness: on a machine shared with other work, a
        relay that waits for a CPU loses datagrams that a quiet machine would carry."""
        for tid in os.listdir(f"/proc/{self.tool.pid}/task"):
            try:
                os.setpriority(os.PRIO_PROCESS, int(tid), niceness)
            except OSError:
                pass

    def idle_cpu_per_s(self, seconds=2.0):
        """What the relay spends with no traffic at all, per second."""
        with self.meter() as meter:
            time.sleep(seconds)
        return meter.relay_s / meter.wall_s

    def udp_to_channel(self, size, count, rate, max_s):
        self.peer.reset_stats(self.LABEL, count)
        with self.meter() as meter, self.profile(f"to_channel-{size}-{rate}"):
            sent = udp_load("blast", "--peer", self.relay_peer, "--count", count, "--size", size,
                            "--rate", rate, "--duration", max_s, fd=self.fd)
            got = self.peer.settle(self.LABEL, count)
        figures = flow(size, count, got["unique"], got["span_s"], messages=got["messages"],
                       sent=sent["sent"])
        figures["offered_per_s"] = round(sent["sent"] / sent["elapsed_s"]) if sent["elapsed_s"] else 0
        figures["duplicates"] = got["duplicates"]
        return with_cpu(figures, meter, got["unique"], got["messages"], got["span_s"], self.idle_cpu)

    def channel_to_udp(self, size, count, rate, max_s):
        counts_before = self.inbound_counts() or 0
        sink = UdpLoadProcess("sink", "--count", count, "--idle", 1500, "--duration", max_s + 20,
                              fd=self.fd)
        try:
            with self.meter() as meter, self.profile(f"to_udp-{size}-{rate}"):
                sent = self.peer.burst(self.LABEL, count, size, rate=rate, max_s=max_s)
                got = sink.result(timeout=max_s + 40)
        finally:
            sink.kill()
        figures = flow(size, count, got["unique"], got["span_s"], sent=sent["sent"])
        figures["offered_per_s"] = round(sent["sent"] / sent["elapsed_s"]) if sent["elapsed_s"] else 0
        figures["duplicates"] = got["duplicates"]
        # Chunks that came beyond usrsctp's TSN window in this step and were dropped: the sender
        # learns of them from its retransmission timer. The sink's idle wait outlasts the relay's
        # once-a-second report.
        counts_after = self.inbound_counts()
        if counts_after is not None:
            figures["dropped_beyond_window"] = counts_after - counts_before
        if sent.get("stalled"):
            # Chromium's buffer stopped draining for seconds: the relay stopped taking messages.
            figures["channel_stalled"] = True
            figures["chromium_buffered_at_stall"] = sent.get("buffered")
        # One channel message in, one datagram out.
        figures = with_cpu(figures, meter, got["datagrams"], got["datagrams"], got["span_s"], self.idle_cpu)
        # Where the rest went: the service's full receive buffer, or (only without retransmits)
        # the relay's full ICE socket; what is left was lost inside the relay process.
        drops = figures["kernel_drops_by_socket_owner"]
        figures["service_kernel_drops"] = drops.get("udp service", 0)
        figures["relay_ice_kernel_drops"] = drops.get("relay ICE socket", 0)
        lost_on_the_way = figures["relay_ice_kernel_drops"] if self.max_retransmits is not None else 0
        # (A dropped ICE packet need not have carried data: never below zero.)
        figures["lost_inside_relay"] = max(0, figures["sent"] - figures["delivered"]
                                       - figures["service_kernel_drops"] - lost_on_the_way)
        return figures

    def round_trip(self, size, count):
        self.peer.set_echo(self.LABEL, True)
        try:
            return udp_load("ping", "--peer", self.relay_peer, "--count", count, "--size", size,
                            "--timeout", 1000, "--duration", 60, fd=self.fd)
        finally:
            self.peer.set_echo(self.LABEL, False)
            time.sleep(0.2)

    def overload(self, size, rate, seconds):
        """Far more than Chromium can take: the relay's memory must stay bounded by its queues."""
        before = memory_kib(self.tool.pid)
        count = int(rate * seconds)
        self.peer.reset_stats(self.LABEL, count)
        with self.meter() as meter:
            sent = udp_load("blast", "--peer", self.relay_peer, "--count", count, "--size", size,
                            "--rate", rate, "--duration", seconds + 5, fd=self.fd)
            got = self.peer.settle(self.LABEL, count)
        after = memory_kib(self.tool.pid)
        return {"size": size, "sent": sent["sent"], "offered_per_s": round(sent["sent"] / sent["elapsed_s"]),
                "delivered": got["unique"], "vm_hwm_before_kib": before["VmHWM"],
                "vm_hwm_after_kib": after["VmHWM"], "vm_rss_after_kib": after["VmRSS"],
                "hwm_growth_kib": after["VmHWM"] - before["VmHWM"],
                "relay_cpu_util": round(meter.relay_s / meter.wall_s, 2)}


def bench_relay(args, c2c):
    out = {"errors": []}

    def step(name, call):
        """One measurement; a failure is recorded with the relay's last log lines, and the rest go on."""
        try:
            return call()
        except Exception as exc:
            out["errors"].append({"step": name, "error": f"{type(exc).__name__}: {exc}"[:2000],
                                  "relay_alive": relay.alive(),
                                  "relay_log_tail": relay.tool.stderr_lines()[-8:]})
            return None

    with Relay(args.ordered) as relay:
        relay.perf_dir = args.perf
        if args.relay_nice is not None:
            relay.renice(args.relay_nice)
        out["memory_idle_kib"] = memory_kib(relay.tool.pid)
        relay.idle_cpu = relay.idle_cpu_per_s()
        out["idle_cpu_util"] = round(relay.idle_cpu, 4)
        for size in SIZES:
            key = str(size)
            # Chromium's own saturation rate (messages per second) for this size, from the baseline.
            chromium_rate = (c2c.get(key) or {}).get("channel_messages_per_s") or 0
            figures = {"chromium_saturation_messages_per_s": chromium_rate}
            out[key] = figures
            # Toward Chromium: saturation (offered well above what the channel takes), then paced
            # at a share of Chromium's saturation rate; two channel messages per datagram.
            saturated = int(args.saturation_rate * args.run_s)
            figures["to_channel_saturated"] = step(f"to_channel_saturated {size}", lambda: relay.udp_to_channel(
                size, saturated, rate=args.saturation_rate, max_s=args.run_s + 5))
            for suffix, fraction in (("paced", PACED_FRACTION), ("paced_quarter", PACED_FRACTION / 2)):
                paced = max(500, int(fraction * chromium_rate / 2)) if chromium_rate else 2000
                figures[f"to_channel_{suffix}"] = step(f"to_channel_{suffix} {size}", lambda: relay.udp_to_channel(
                    size, int(paced * args.run_s), rate=paced, max_s=args.run_s + 5))
            # Toward UDP: Chromium as fast as its buffer allows, then paced.
            figures["to_udp_saturated"] = step(f"to_udp_saturated {size}", lambda: relay.channel_to_udp(
                size, saturated, rate=0, max_s=args.run_s))
            for suffix, fraction in (("paced", PACED_FRACTION), ("paced_quarter", PACED_FRACTION / 2)):
                paced = max(500, int(fraction * chromium_rate)) if chromium_rate else 4000
                figures[f"to_udp_{suffix}"] = step(f"to_udp_{suffix} {size}", lambda: relay.channel_to_udp(
                    size, int(paced * args.run_s), rate=paced, max_s=args.run_s + 5))
            figures["rtt"] = step(f"rtt {size}", lambda: relay.round_trip(size, args.rtt_count))
            if not relay.alive():
                raise RuntimeError("the relay ended during the benchmark:\n" + relay.tool.stderr_text()[-2000:])
        out["overload"] = step("overload", lambda: relay.overload(1200, rate=args.saturation_rate,
                                                                  seconds=args.overload_s))
        out["alive_at_end"] = relay.alive()
        out["log_tail"] = relay.tool.stderr_lines()[-12:]
    return out


# ---- the relay, stepped rates -------------------------------------------------------------------

STEP_SERIES = (("reliable ordered", True, None), ("unordered, maxRetransmits 0", False, 0))


def bench_steps(args):
    """Each channel kind and size at fixed offered rates: toward UDP, what the page sent, what the
    UDP service received and what the kernel dropped, so loss inside the relay shows; toward the
    channel, what got through. CPU per message at each step."""
    out = {}
    for name, ordered, max_retransmits in STEP_SERIES:
        series = out[name] = {"errors": []}
        with Relay(ordered, max_retransmits) as relay:
            relay.perf_dir = os.path.join(args.perf, "ordered" if ordered else "unordered") if args.perf else None
            if args.relay_nice is not None:
                relay.renice(args.relay_nice)
            relay.idle_cpu = relay.idle_cpu_per_s()
            for size in SIZES:
                rows = series[str(size)] = {"to_udp": {}, "to_channel": {}}
                for rate in args.step_rates:
                    count = int(rate * args.step_s)
                    for direction, call in (
                            ("to_udp", lambda: relay.channel_to_udp(size, count, rate, max_s=args.step_s + 2)),
                            ("to_channel", lambda: relay.udp_to_channel(size, count // 2, rate // 2,
                                                                        max_s=args.step_s + 2))):
                        if direction == "to_channel" and args.skip_step_to_channel:
                            continue
                        try:
                            rows[direction][str(rate)] = call()
                        except Exception as exc:
                            series["errors"].append(f"{direction} {size} B {rate}/s: {type(exc).__name__}: {exc}"[:500])
                    if not relay.alive():
                        raise RuntimeError("the relay ended:\n" + relay.tool.stderr_text()[-2000:])
    return out


def print_steps(steps):
    """One line per step: offered, what the page sent and its in-page rate, received, where lost."""
    if not steps:
        return
    rows = [("series", "size", "offered/s", "page sent", "page rate/s", "service got", "service kdrop",
             "relay ICE kdrop", "lost in relay", "beyond window", "CPU us/msg", "writer sleeps/msg",
             "to channel: msgs/s", "loss %", "CPU us/msg")]
    empty = []
    for name, series in steps.items():
        for size in map(str, SIZES):
            rows_of = series.get(size) or {}
            for rate in map(str, sorted({int(r) for d in rows_of.values() for r in d})):
                u = rows_of.get("to_udp", {}).get(rate) or {}
                c = rows_of.get("to_channel", {}).get(rate) or {}
                for direction, figures in (("toward UDP", u), ("toward the channel", c)):
                    if figures.get("sent") and not figures.get("delivered"):
                        empty.append(f"{name} {size} B at {rate}/s {direction}: {figures['sent']} sent, "
                                     "nothing delivered")
                rows.append((name, size, rate, fmt(u.get("sent")), fmt(u.get("offered_per_s")),
                             fmt(u.get("delivered")) + (" (NONE)" if u.get("sent") and not u.get("delivered") else ""),
                             fmt(u.get("service_kernel_drops")),
                             fmt(u.get("relay_ice_kernel_drops")), fmt(u.get("lost_inside_relay")),
                             fmt(u.get("dropped_beyond_window")),
                             fmt(u.get("cpu_us_per_message_less_idle"), 2),
                             fmt((u.get("relay_thread_sleeps_per_message") or {}).get("UDP SQ -> UDP"), 3),
                             fmt(c.get("channel_messages_per_s")), fmt(pct(c.get("loss")), 2),
                             fmt(c.get("cpu_us_per_message_less_idle"), 2)))
        for e in series.get("errors", []):
            print(f"step FAILED ({name}): {e}")
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    print("\nstepped rates (toward UDP: offered/s is what the page was asked for; beyond window: DATA "
          "chunks that came beyond usrsctp's TSN window and were dropped, from the relay's log, '-' when "
          "it reported none; toward the channel half as many datagrams, each sent twice)")
    for row in rows:
        print("  ".join(str(v).ljust(w) if i < 2 else str(v).rjust(w) for i, (v, w) in enumerate(zip(row, widths))))
    for line in empty:
        print(f"NOTHING DELIVERED: {line}")


# ---- report -------------------------------------------------------------------------------------

def ratio(a, b):
    return round(a / b, 3) if a and b else None


def evaluate(results):
    """Ratios against the baselines and the targets, per size."""
    udp, c2c, relay = results.get("udp", {}), results.get("c2c", {}), results.get("relay", {})
    checks = {}
    for size in map(str, SIZES):
        r = relay.get(size)
        if not isinstance(r, dict):
            continue
        r = {k: (v if v is not None else {}) for k, v in r.items()}
        u, c = udp.get(size, {}), c2c.get(size, {})
        rtt = r["rtt"].get("p50_us")
        c2c_rtt = c.get("rtt", {}).get("p50_us")
        stack_rtt = results.get("stack", {}).get(size, {}).get("rtt", {}).get("p50_us")
        udp_rtt = u.get("rtt", {}).get("p50_us")
        cpu = [r[k]["cpu_us_per_message_less_idle"] for k in ("to_channel_paced", "to_udp_paced")
               if r[k].get("cpu_us_per_message_less_idle") is not None]
        checks[size] = {
            "ratio_rate_to_channel_vs_udp": ratio(r["to_channel_saturated"].get("datagrams_per_s"), u.get("datagrams_per_s")),
            "ratio_rate_to_udp_vs_udp": ratio(r["to_udp_saturated"].get("datagrams_per_s"), u.get("datagrams_per_s")),
            "ratio_messages_to_channel_vs_c2c": ratio(r["to_channel_saturated"].get("channel_messages_per_s"),
                                                      c.get("channel_messages_per_s")),
            "ratio_rate_to_udp_vs_c2c": ratio(r["to_udp_saturated"].get("datagrams_per_s"), c.get("datagrams_per_s")),
            "ratio_rtt_p50_vs_c2c": ratio(rtt, c2c_rtt),
            "ratio_rtt_p50_vs_udp": ratio(rtt, udp_rtt),
            "added_rtt_p50_ms_vs_c2c": round((rtt - c2c_rtt) / 1000, 3) if c2c_rtt and rtt else None,
            "added_rtt_p50_ms_vs_stack_echo": round((rtt - stack_rtt) / 1000, 3) if stack_rtt and rtt else None,
            "lossless_below_chromium_saturation": (r["to_channel_paced"].get("loss") == 0
                                                   and r["to_udp_paced"].get("loss") == 0),
            "lossless_at_quarter_of_chromium_saturation": (
                r.get("to_channel_paced_quarter", {}).get("loss") == 0
                and r.get("to_udp_paced_quarter", {}).get("loss") == 0),
            "max_cpu_us_per_message_paced": max(cpu) if cpu else None,
        }
        ch = checks[size]
        # Against the stack's own echo where there is one (it isolates what forwarding adds),
        # else against the browser-to-browser round trip.
        added = ch["added_rtt_p50_ms_vs_stack_echo"]
        if added is None:
            added = ch["added_rtt_p50_ms_vs_c2c"]
        ch["added_rtt_p50_ms"] = added
        ch["target_added_rtt_ok"] = added is not None and added <= TARGET_ADDED_P50_MS
        ch["target_cpu_ok"] = (ch["max_cpu_us_per_message_paced"] is not None
                               and ch["max_cpu_us_per_message_paced"] <= TARGET_CPU_US_PER_MESSAGE)
    return checks


def fmt(v, digits=1):
    if v is None:
        return "-"
    if isinstance(v, float):
        return f"{v:.{digits}f}"
    return str(v)


def print_table(results):
    udp, c2c, relay, checks, stack = (results.get(k, {}) for k in ("udp", "c2c", "relay", "checks", "stack"))
    rows = [("figure", "size", "plain UDP", "Chromium->Chromium", "relay", "relay/UDP", "relay/C2C")]

    def add(name, size, u, c, r):
        rows.append((name, size, fmt(u), fmt(c), fmt(r), fmt(ratio(r, u), 3), fmt(ratio(r, c), 3)))

    for size in map(str, SIZES):
        u, c, r = udp.get(size, {}), c2c.get(size, {}), relay.get(size)
        r = {k: (v if v is not None else {}) for k, v in (r or {}).items()}
        tc, tu = r.get("to_channel_saturated", {}), r.get("to_udp_saturated", {})
        pc, pu = r.get("to_channel_paced", {}), r.get("to_udp_paced", {})
        add("UDP->channel datagrams/s (sat.)", size, u.get("datagrams_per_s"), c.get("datagrams_per_s"), tc.get("datagrams_per_s"))
        add("  channel messages/s (x2 copies)", size, None, c.get("channel_messages_per_s"), tc.get("channel_messages_per_s"))
        add("  MB/s", size, u.get("mb_per_s"), c.get("mb_per_s"), tc.get("mb_per_s"))
        add("  loss % (sat.)", size, pct(u.get("loss")), pct(c.get("loss")), pct(tc.get("loss")))
        add("  paced: offered/s", size, None, None, pc.get("offered_per_s"))
        add("  paced: loss %", size, None, None, pct(pc.get("loss")))
        add("  paced 1/4: offered/s", size, None, None, (r.get("to_channel_paced_quarter") or {}).get("offered_per_s"))
        add("  paced 1/4: loss %", size, None, None, pct((r.get("to_channel_paced_quarter") or {}).get("loss")))
        add("  CPU us/datagram (paced)", size, None, None, pc.get("cpu_us_per_datagram"))
        add("  CPU us/message (paced)", size, None, None, pc.get("cpu_us_per_message"))
        add("  CPU us/message less idle (paced)", size, None, None, pc.get("cpu_us_per_message_less_idle"))
        add("  CPU us/message (sat.)", size, None, None, tc.get("cpu_us_per_message"))
        add("  relay CPU use (sat., 1 = a core)", size, None, None, tc.get("relay_cpu_util"))
        add("  Chromium CPU use (sat.)", size, None, c.get("chromium_cpu_util"), tc.get("chromium_cpu_util"))
        add("channel->UDP datagrams/s (sat.)", size, u.get("datagrams_per_s"), c.get("datagrams_per_s"), tu.get("datagrams_per_s"))
        add("  MB/s", size, u.get("mb_per_s"), c.get("mb_per_s"), tu.get("mb_per_s"))
        add("  loss % (sat.)", size, pct(u.get("loss")), pct(c.get("loss")), pct(tu.get("loss")))
        add("  paced: offered/s", size, None, None, pu.get("offered_per_s"))
        add("  paced: loss %", size, None, None, pct(pu.get("loss")))
        add("  paced 1/4: offered/s", size, None, None, (r.get("to_udp_paced_quarter") or {}).get("offered_per_s"))
        add("  paced 1/4: loss %", size, None, None, pct((r.get("to_udp_paced_quarter") or {}).get("loss")))
        add("  CPU us/message (paced)", size, None, None, pu.get("cpu_us_per_message"))
        add("  CPU us/message less idle (paced)", size, None, None, pu.get("cpu_us_per_message_less_idle"))
        add("  CPU us/message (sat.)", size, None, None, tu.get("cpu_us_per_message"))
        add("  relay CPU use (sat., 1 = a core)", size, None, None, tu.get("relay_cpu_util"))
        add("  Chromium CPU use (sat.)", size, None, c.get("chromium_cpu_util"), tu.get("chromium_cpu_util"))
        add("round trip p50 us", size, u.get("rtt", {}).get("p50_us"), c.get("rtt", {}).get("p50_us"), r.get("rtt", {}).get("p50_us"))
        add("round trip p99 us", size, u.get("rtt", {}).get("p99_us"), c.get("rtt", {}).get("p99_us"), r.get("rtt", {}).get("p99_us"))
        st = stack.get(size, {}).get("rtt", {})
        add("  our stack's echo (no UDP) p50 us", size, None, c.get("rtt", {}).get("p50_us"), st.get("p50_us"))
        add("  our stack's echo (no UDP) p99 us", size, None, c.get("rtt", {}).get("p99_us"), st.get("p99_us"))
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    print()
    for row in rows:
        print("  ".join(str(v).ljust(w) if i < 2 else str(v).rjust(w) for i, (v, w) in enumerate(zip(row, widths))))
    print("\nplain UDP and Chromium->Chromium are measured one way and shown for both directions")
    for size in map(str, SIZES):
        r = relay.get(size)
        if not isinstance(r, dict):
            continue
        for run in ("to_channel_saturated", "to_udp_saturated"):
            threads = (r.get(run) or {}).get("relay_threads_util", {})
            busy = ", ".join(f"{k} {v:.2f}" for k, v in sorted(threads.items(), key=lambda kv: -kv[1]) if v >= 0.01)
            print(f"relay threads, share of a core, {run} {size} B: {busy or '-'}")
            chromium = (r.get(run) or {}).get("chromium_busiest_threads_util", {})
            print(f"  Chromium's busiest threads: {', '.join(f'{k} {v:.2f}' for k, v in chromium.items()) or '-'}")
    drops = []
    for size in map(str, SIZES):
        r = relay.get(size)
        if isinstance(r, dict):
            for run, figures in r.items():
                if isinstance(figures, dict) and figures.get("kernel_drops_by_socket_owner"):
                    where = ", ".join(f"{k} {v}" for k, v in figures["kernel_drops_by_socket_owner"].items())
                    drops.append(f"{run} {size} B: {where}")
    if drops:
        print("kernel receive-buffer drops: " + "; ".join(drops))
    for size in map(str, SIZES):
        for run, figures in (relay.get(size) or {}).items() if isinstance(relay.get(size), dict) else ():
            if isinstance(figures, dict) and figures.get("channel_stalled"):
                print(f"STALL: {run} {size} B: the relay took nothing from Chromium for 3 s or more "
                      f"({figures.get('chromium_buffered_at_stall')} bytes waiting in Chromium)")
    o = relay.get("overload")
    if o:
        print(f"\noverload: {o['sent']} datagrams of {o['size']} B offered at {o['offered_per_s']}/s, "
              f"{o['delivered']} delivered; relay VmHWM {o['vm_hwm_before_kib']} -> {o['vm_hwm_after_kib']} KiB "
              f"(+{o['hwm_growth_kib']} KiB), VmRSS after {o['vm_rss_after_kib']} KiB")
    for size, ch in checks.items():
        print(f"targets {size} B: lossless at 1/2 of Chromium's saturation rate: "
              f"{yes(ch['lossless_below_chromium_saturation'])}, at 1/4: "
              f"{yes(ch['lossless_at_quarter_of_chromium_saturation'])}; "
              f"added p50 round trip {fmt(ch['added_rtt_p50_ms'], 3)} ms (vs the stack's own echo; "
              f"{fmt(ch['added_rtt_p50_ms_vs_c2c'], 3)} vs C2C) (<= {TARGET_ADDED_P50_MS}): "
              f"{yes(ch['target_added_rtt_ok'])}; CPU {fmt(ch['max_cpu_us_per_message_paced'], 2)} us/message "
              f"(<= {TARGET_CPU_US_PER_MESSAGE}): {yes(ch['target_cpu_ok'])}")
    for e in relay.get("errors", []):
        print(f"relay step {e['step']} FAILED (relay alive: {e['relay_alive']}): {e['error'].splitlines()[0]}")
    for name in ("udp", "c2c", "stack", "relay", "steps"):
        if results.get(name + "_error"):
            print(f"{name}: FAILED: {results[name + '_error']}")


def pct(v):
    return None if v is None else round(100.0 * v, 2)


def yes(v):
    return "yes" if v else "NO"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="smaller counts (a smoke run)")
    parser.add_argument("--ordered", action="store_true", help="an ordered channel (default: unordered)")
    parser.add_argument("--skip-c2c", action="store_true", help="no Chromium-to-Chromium baseline")
    parser.add_argument("--skip-relay", action="store_true", help="baselines only")
    parser.add_argument("--perf", metavar="DIR", help="perf record the relay in each run into DIR")
    parser.add_argument("--sizes", default="100,1200", help="datagram sizes, comma-separated")
    parser.add_argument("--output", default=os.path.join(build_dir(), "bench-results.json"))
    parser.add_argument("--steps-only", action="store_true", help="only the stepped-rate series")
    parser.add_argument("--skip-steps", action="store_true", help="no stepped-rate series")
    parser.add_argument("--skip-step-to-channel", action="store_true",
                        help="stepped rates toward UDP only")
    parser.add_argument("--step-rates", default="5000,10000,20000,40000,80000",
                        help="offered rates of the stepped series, per second, comma-separated")
    parser.add_argument("--step-seconds", dest="step_s", type=float, default=4.0)
    parser.add_argument("--relay-nice", type=int, metavar="N",
                        help="run the relay's threads at niceness N (below 0: ahead of other work "
                             "on a shared machine)")
    parser.add_argument("--pinned-cores", metavar="A,B,C,D",
                        help="PinnedCores of the relay's configuration (default: none)")
    args = parser.parse_args()
    global SIZES, PINNED_CORES
    if args.pinned_cores:
        PINNED_CORES = [int(x) for x in args.pinned_cores.split(",")]
    SIZES = tuple(int(x) for x in args.sizes.split(","))
    args.count = 20000 if args.quick else 100000
    args.rtt_count = 300 if args.quick else 2000
    args.run_s = 1.5 if args.quick else 3.0
    args.overload_s = 1.5 if args.quick else 3.0
    args.saturation_rate = 100000  # datagrams per second offered to saturate the relay
    args.step_rates = [int(x) for x in args.step_rates.split(",")]

    results = {"started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "binary": corvane_binary(),
               "ordered": args.ordered, "relay_nice": args.relay_nice, "pinned_cores": PINNED_CORES, "cpus": os.cpu_count(), "load_average_at_start": os.getloadavg(),
               "note": "each UDP datagram crosses the channel twice; rates count unique datagrams, "
                       "channel_messages count both copies"}
    steps = []
    if not args.steps_only:
        steps.append(("udp", lambda: bench_udp(args.count * 2, args.rtt_count)))
        if not args.skip_c2c:
            steps.append(("c2c", lambda: bench_c2c(args.count, args.rtt_count, args.ordered)))
        if not args.skip_relay:
            steps.append(("stack", lambda: bench_stack(args.rtt_count)))
            steps.append(("relay", lambda: bench_relay(args, results.get("c2c", {}))))
    if not args.skip_steps and not args.skip_relay:
        steps.append(("steps", lambda: bench_steps(args)))
    failed = False
    for name, step in steps:
        started = time.monotonic()
        print(f"[bench] {name} ...", flush=True)
        try:
            results[name] = step()
        except Exception as exc:  # a failed part leaves the others' figures standing
            results[name + "_error"] = f"{type(exc).__name__}: {exc}"
            failed = True
        print(f"[bench] {name} done in {time.monotonic() - started:.1f} s", flush=True)
    if results.get("relay", {}).get("errors"):
        failed = True
    if any(series.get("errors") for series in results.get("steps", {}).values()):
        failed = True
    results["load_average_at_end"] = os.getloadavg()
    results["checks"] = evaluate(results)
    if not args.steps_only:
        print_table(results)
    print_steps(results.get("steps"))
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    with open(args.output, "w") as f:
        json.dump(results, f, indent=2)
    print(f"\nload average {results['load_average_at_start'][0]:.1f} at the start, "
          f"{results['load_average_at_end'][0]:.1f} at the end, on {os.cpu_count()} CPUs "
          "(other work on the machine moves these figures)")
    print(f"figures written to {args.output}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
